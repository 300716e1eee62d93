// Keeps one window from reacting to the user while a run goes on, without making another window
// modal.
#ifndef TARNWICK_INPUT_BLOCKER_H
#define TARNWICK_INPUT_BLOCKER_H

#include <QObject>

#include <functional>

class QEvent;
class QWidget;

// Blocks user input to one window while it is installed: clicks, keys, wheel, drops, and the
// window's shortcuts and menus (Ctrl+O, Alt+F, a click on the menu bar). Escape on that window
// calls `onEscape`. Other windows (the progress dialog) are left alone.
class InputBlocker final : public QObject {
public:
    InputBlocker(QWidget* window, std::function<void()> onEscape);
    ~InputBlocker() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool belongsToWindow(QObject* object) const;

    QWidget* window_;
    std::function<void()> onEscape_;
};

#endif
