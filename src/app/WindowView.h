#pragma once
// The stage view of the window: runs on the chain's thread and hands everything on to the
// window's thread through queued calls, so no widget is ever touched off that thread. Items are
// handed on as copies. The progress figures reach the window at most every 40 ms (and always at
// a file's or bill's end), so a file imports as fast as without a window. A box blocks the chain
// until it is answered. The window outlives its view.

#include <chrono>

#include "app/StageView.h"

class QProgressBar;

namespace tarnwick::app {

class TFormTarnwick;

class TWindowView : public IStageView {
public:
    explicit TWindowView(TFormTarnwick& form);

    void WorkListBuilt(const import::TWorkList& list) override;
    void ItemChanged(const import::TWorkList& list, int row) override;
    import::IProgressBar& FileProgress() override { return fileBar_; }
    import::IProgressBar& BillProgress() override { return billBar_; }

    void AppendMemo1(const std::string& line) override;
    void SetCaption(const std::string& caption) override;
    void ShowWarning(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void CloseWindow() override;
    void WaitingForDownload(bool waiting) override;

    // Hands on the figures held back by the throttle; called once the chain has ended.
    void Flush();

private:
    class TPostedBar : public import::IProgressBar {
    public:
        TPostedBar(TFormTarnwick& form, QProgressBar* bar) : form_(form), bar_(bar) {}
        int Max() const override { return model_.Max(); }
        void SetMax(int max) override;
        int Position() const override { return model_.Position(); }
        void SetPosition(int position) override;
        void Post();

    private:
        TFormTarnwick& form_;
        QProgressBar* bar_;
        import::TProgressModel model_;
        std::chrono::steady_clock::time_point posted_{};
        bool held_ = false;
    };

    TFormTarnwick& form_;
    TPostedBar fileBar_, billBar_;
};

}  // namespace tarnwick::app
