#include "app/window_command_line.h"

#include "messages/catalogue.h"
#include "ops/version.h"

namespace zelvo {

std::optional<std::string> windowCommandLineText(const std::vector<std::string>& arguments,
                                                 Language language, WindowToolkit toolkit) {
    for (const std::string& argument : arguments) {
        if (argument == "--version") {
            return versionLine() + "\n";
        }
        if (argument == "-h" || argument == "--help") {
            std::string text(catalogueText(msg::WindowUsage, language));
            if (toolkit == WindowToolkit::Qt) {
                text += "\n";
                text += catalogueText(msg::WindowToolkitOptions, language);
            }
            return text + "\n";
        }
    }
    return std::nullopt;
}

} // namespace zelvo
