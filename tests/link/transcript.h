#pragma once
// A text record of everything the controller does that can be seen from outside, line by line in
// the order it happens: the traffic and the other calls on its serial port, each paint of the
// window with the state it shows, boxes, notices, file dialogs, the busy pointer, pauses and the
// end of the process. Two decorators feed it: Port wraps the SerialPort the controller gets, and
// Screen the View. Both forward every call unchanged.
//
// The lines: "> bytes" written, "< bytes" read ("silence" for a read time-out, "failure" for a
// failed read), "open DEVICE RATE -> RESULT", "close" (of an open port: closing a closed one
// does nothing a device could tell), "discard", "controls {...}" and "repaint {...}" with the
// fields of the window's state that changed since the state recorded before, "window {...}" for
// the state a modal window is shown over, "box", "notice", "ask", "busy on/off", "sleep N ms",
// "end process N".
//
// To keep the record short, consecutive bytes in one direction make one line (a run longer than
// 32 bytes only its length and digest), a repaint that shows nothing new while bytes flow is
// counted on their line as "(+N repaints)", consecutive identical paints make one line "xN",
// and consecutive silent reads one "silence*N". Texts are made machine-independent by
// replacements given beforehand.

#include "app/controls.h"
#include "app/view.h"
#include "common/progress_bar.h"
#include "platform/serial_port.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::test {

/// The controls as a front end shows them: the controller's model and the session's progress
/// bar drawn in its progress control.
struct ShownControls : Controls {
    ProgressBar progress;
    ShownControls() = default;
    ShownControls(const Controls& controls, const ProgressBar& bar)
        : Controls(controls), progress(bar) {}
};

class Transcript {
public:
    /// Every occurrence of `text` becomes `placeholder` in the finished record; replacements
    /// apply in the order they were given.
    void replace(std::string text, std::string placeholder);
    /// Every match of `pattern` becomes `format` (std::regex_replace's format), after the
    /// plain replacements.
    void replacePattern(const std::string& pattern, std::string format);

    /// A line of the test itself (what it did, or a section of the summary).
    void note(const std::string& line);
    void sleep(std::chrono::milliseconds duration);

    /// The state of the window as one text: status line, progress, enabled buttons, focus,
    /// texts and list selections. Paints in the record show only what changed since the paint
    /// before them.
    static std::string snapshot(const ShownControls& controls);
    /// `text` in double quotes, with control characters and quotes escaped (and paths slashed).
    static std::string quoted(const std::string& text);
    /// `text` with the platform's own path separator (on Windows the backslash) written as '/',
    /// as texts and paths are recorded: one golden file serves every platform.
    static std::string slashed(std::string text);

    /// The record so far, with the replacements applied.
    std::string text();

    class Port final : public SerialPort {
    public:
        Port(SerialPort& inner, Transcript& transcript) : inner_(inner), transcript_(transcript) {}
        PortOpenError open(const std::string& device, std::uint32_t baudRate) override;
        void close() override;
        bool isOpen() const override { return inner_.isOpen(); }
        bool write(const std::uint8_t* data, std::size_t count) override;
        PortReadResult read(std::uint8_t* buffer, std::size_t count) override;
        bool discardInput() override;
        /// Passed on unrecorded: it moves no byte and changes nothing a chip could tell.
        std::size_t pendingInput() override { return inner_.pendingInput(); }

    private:
        SerialPort& inner_;
        Transcript& transcript_;
    };

    class Screen final : public View {
    public:
        /// `controls` gives the controller's control model at the time of a call.
        Screen(View& inner, Transcript& transcript, std::function<ShownControls()> controls)
            : inner_(inner), transcript_(transcript), controls_(std::move(controls)) {}
        void controlsChanged() override;
        void repaint() override;
        void showMessage(const std::string& text, MessageIcon icon) override;
        void showNotice(const std::string& text) override;
        std::optional<std::string> askOpenFile(const FileDialogRequest& request) override;
        std::optional<std::string> askSaveFile(const FileDialogRequest& request) override;
        void setBusyCursor(bool busy) override;
        void showAboutBox() override;
        [[noreturn]] void endProcess(int status) override;

    private:
        /// A modal window is painted over the main window: what it shows then is recorded.
        void beforeModal();
        std::optional<std::string> askFile(const char* kind, const FileDialogRequest& request,
                                           bool save);

        View& inner_;
        Transcript& transcript_;
        std::function<ShownControls()> controls_;
    };

private:
    /// One read or write request as it shows in a traffic line.
    struct Token {
        enum Kind { Byte, Silence, Failure } kind = Byte;
        std::uint8_t value = 0;
    };
    enum class Direction { None, Out, In };
    /// The shown state as (name, value) pairs, always the same names in the same order.
    using Fields = std::vector<std::pair<std::string, std::string>>;
    static Fields fields(const ShownControls& controls);
    /// "{name=value ...}" of the fields of `now` that differ from `before` (all without it).
    static std::string fieldText(const Fields& now, const Fields* before);
    /// Whether two control models show the same fields.
    static bool sameState(const ShownControls& a, const ShownControls& b);
    /// The fields of `now` that differ from the state recorded last, as fieldText gives them.
    std::string changedFields(const ShownControls& now) const;

    void written(const std::uint8_t* data, std::size_t count, bool ok);
    void readDone(const PortReadResult& result, const std::uint8_t* data);
    /// A controlsChanged or repaint call with the state it shows.
    void painted(const char* kind, const ShownControls& controls);
    /// Records the list entries when they changed since they were last recorded.
    void lists(const ShownControls& controls);
    /// Records the window's state unless the last recorded state is the same.
    void state(const ShownControls& controls);
    void traffic(Direction direction, Token token);
    void endTraffic();
    void emit(std::string line);

    std::vector<std::string> lines_;
    Direction direction_ = Direction::None;
    std::vector<Token> tokens_;
    int trafficRepaints_ = 0;
    /// The state shown by the last recorded paint or modal window; the last paint line, and
    /// whether it is still the last line.
    std::optional<ShownControls> shown_;
    std::string lastPaintKind_;
    std::string lastPaintFields_;
    int lastPaintCount_ = 0;
    bool paintIsLastLine_ = false;
    /// The control model whose list entries were recorded last.
    std::optional<ShownControls> listed_;
    std::vector<std::pair<std::string, std::string>> replacements_;
    std::vector<std::pair<std::regex, std::string>> patterns_;
};

} // namespace zelvo::test
