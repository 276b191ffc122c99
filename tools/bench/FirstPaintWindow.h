// The yardsticks' window: a plain widget that quits the application at its first paint, so that
// a run measures the way to a shown window and no more.

#pragma once

#include <QApplication>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

namespace kelvaro::bench {

class FirstPaintWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!painted_) {
            painted_ = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    }

private:
    bool painted_ = false;
};

}  // namespace kelvaro::bench
