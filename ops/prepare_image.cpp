// Placeholder until the image preparation lands.
#include "app/writer_dialog.h"

namespace zelvo {
bool WriterDialog::PrepareImage(bool) {
    return false;
}
bool WriterDialog::ImageIsCurrent() {
    return false;
}
void WriterDialog::WriteBatchFile() {}
int WriterDialog::RunCommandLine(const std::string&, bool) {
    return 0;
}
} // namespace zelvo
