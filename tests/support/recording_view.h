#pragma once
// A View that records every call, answers file dialogs from queues and turns the end of the
// process into an exception, so that tests can check what a fatal report did.

#include "app/view.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::test {

/// Thrown by RecordingView::endProcess in place of ending the test process.
struct ProcessEnded {
    int status;
};

class RecordingView final : public View {
public:
    struct Message {
        std::string text;
        MessageIcon icon;
    };

    void controlsChanged() override { ++controlsChangedCount; }
    void repaint() override {
        ++repaints;
        if (onRepaint) {
            onRepaint();
        }
    }
    void showMessage(const std::string& text, MessageIcon icon) override {
        messages.push_back({text, icon});
        if (onMessage) {
            onMessage(messages.back());
        }
    }
    std::optional<std::string> askOpenFile(const FileDialogRequest& request) override {
        openRequests.push_back(request);
        return answer(openAnswers);
    }
    std::optional<std::string> askSaveFile(const FileDialogRequest& request) override {
        saveRequests.push_back(request);
        return answer(saveAnswers);
    }
    void setBusyCursor(bool busy) override { busyChanges.push_back(busy); }
    void showAboutBox() override { ++aboutBoxes; }
    [[noreturn]] void endProcess(int status) override { throw ProcessEnded{status}; }

    /// Texts of all boxes shown so far.
    std::vector<std::string> messageTexts() const {
        std::vector<std::string> texts;
        for (const auto& m : messages) {
            texts.push_back(m.text);
        }
        return texts;
    }

    std::vector<Message> messages;
    std::vector<FileDialogRequest> openRequests;
    std::vector<FileDialogRequest> saveRequests;
    std::deque<std::optional<std::string>> openAnswers; ///< empty queue: cancelled
    std::deque<std::optional<std::string>> saveAnswers;
    std::vector<bool> busyChanges;
    int controlsChangedCount = 0;
    int repaints = 0;
    int aboutBoxes = 0;
    std::function<void()> onRepaint;
    std::function<void(const Message&)> onMessage;

private:
    static std::optional<std::string> answer(std::deque<std::optional<std::string>>& queue) {
        if (queue.empty()) {
            return std::nullopt;
        }
        auto a = queue.front();
        queue.pop_front();
        return a;
    }
};

} // namespace zelvo::test
