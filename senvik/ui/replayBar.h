#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QProgressBar;
class QSlider;
class QToolButton;

// The controls of a replay: pause, speed (1x, 2x, 10x, as fast as possible), a position slider to
// seek with, the chip time played so far, and a progress bar while the recording is indexed.
class ReplayBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int slider_steps = 1000;

    explicit ReplayBar(QWidget* parent = nullptr);

    // Speed factor of the chosen entry; 0 for as fast as possible.
    double speed() const;
    void set_file(const QString& name);
    // 0..1 of the recording indexed; the slider seeks once it is 1.
    void set_index_progress(double fraction);
    // 0..1 of the recording played; left alone while the user drags the slider.
    void set_position(double fraction);
    // Chip time (ms) last played; NaN shows nothing.
    void set_time(double ms);
    void set_paused(bool paused);
    bool paused() const;

    QToolButton* button_pause = nullptr;
    QComboBox* combo_speed = nullptr;
    QSlider* slider_position = nullptr;
    QLabel* label_file = nullptr;
    QLabel* label_time = nullptr;
    QProgressBar* progress_index = nullptr;

signals:
    void speed_changed(double factor);
    void pause_toggled(bool paused);
    // The user let go of the slider at `fraction` of the recording.
    void seek_requested(double fraction);
};
