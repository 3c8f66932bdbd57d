#pragma once
// What the stages of the workflow chain tell whoever shows them, beyond the import's side: the
// listed and cleared paths (Memo1), the caption, the boxes, the wait for the download program,
// a stop, and the chain's end. The window shows it from its own thread (see WindowView.h), the
// unattended run prints it (ConsoleView.h). The stages never read anything back from a view.

#include <string>

#include "import/ImportView.h"

namespace tarnwick::app {

class IStageView : public import::IImportView {
public:
    // A path the list or the clear stage found (the line of Memo1).
    virtual void AppendMemo1(const std::string& line) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    // The warning box: caption "Warning", warning icon, one "OK"; returns once it is answered.
    virtual void ShowWarning(const std::string& text) = 0;
    // A warning box that an unattended run also answers with an exit code of its own: a sibling
    // program could not be started, or another import is running.
    enum class TNotice { HandOffNotStarted, AnotherImportRunning, DownloadNotStarted };
    virtual void ShowNotice(TNotice /*notice*/, const std::string& text) { ShowWarning(text); }
    // The error box under the program's title; `text` already carries its final period.
    virtual void ShowError(const std::string& text) = 0;
    // The chain was stopped by `signal` (or kStopByUser); nothing more of it runs.
    virtual void ShowStopped(int /*signal*/, const std::string& /*text*/) {}
    // The chain reached its end: the hand-off stage closes the main window.
    virtual void CloseWindow() = 0;
    // The download stage waits for the download program's window to go (true), or no longer.
    virtual void WaitingForDownload(bool /*waiting*/) {}
};

}  // namespace tarnwick::app
