#pragma once
// The state of the main window's controls, owned by the controller. Front ends draw it and write
// the user's changes into it (typing, list selections) before they call the controller's handler.

#include "app/view.h"

#include <map>
#include <string>
#include <vector>

namespace zelvo {

struct ListControl {
    std::vector<std::string> entries;
    int selection = -1; ///< -1 when no entry is selected

    std::string entryAt(int index) const {
        return index >= 0 && index < static_cast<int>(entries.size())
                   ? entries[static_cast<std::size_t>(index)]
                   : std::string();
    }
};

class Controls {
public:
    std::string start;       ///< 1005, read-only
    std::string end;         ///< 1006, read-only
    std::string bytes;       ///< 1007, read-only
    std::string writeFile;   ///< 1008, editable
    std::string information; ///< 1016, read-only status line
    ListControl cpu;         ///< 1018
    ListControl speed;       ///< 1020
    ListControl com;         ///< 1022, " COM1" to " COM4"
    ControlId focus = ControlId::CpuList;

    bool isEnabled(ControlId id) const {
        const auto it = disabled_.find(id);
        return it == disabled_.end() || !it->second;
    }
    void enable(ControlId id, bool on) { disabled_[id] = !on; }

private:
    std::map<ControlId, bool> disabled_;
};

} // namespace zelvo
