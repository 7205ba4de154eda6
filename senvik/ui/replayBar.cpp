/*
 * Builds the replay controls, reports what the user does with them as signals, and lets the owner
 * write the replay's state back through setters. The setters do not echo: showing a position or a
 * pause state sends no seek or pause signal. Positions cross the interface as fractions from 0 to
 * 1 and are held in the widgets as whole steps of slider_steps. The slider stays disabled until
 * the index progress reaches 1.
 */
#include "senvik/ui/replayBar.h"

#include <cmath>

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

ReplayBar::ReplayBar(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);

    label_file = new QLabel(this);
    label_file->setObjectName(QStringLiteral("replay_file"));
    layout->addWidget(label_file);

    button_pause = new QToolButton(this);
    button_pause->setObjectName(QStringLiteral("replay_pause"));
    button_pause->setCheckable(true);
    button_pause->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(button_pause);
    // Gives the button its first text and icon, before toggled is connected.
    set_paused(false);
    connect(button_pause, &QToolButton::toggled, this, [this](bool on) {
        set_paused(on);
        emit pause_toggled(on);
    });

    combo_speed = new QComboBox(this);
    combo_speed->setObjectName(QStringLiteral("replay_speed"));
    combo_speed->addItem(QStringLiteral("1x"), 1.0);
    combo_speed->addItem(QStringLiteral("2x"), 2.0);
    combo_speed->addItem(QStringLiteral("10x"), 10.0);
    // Zero is the stored factor for "max", so a receiver of speed() must not divide by it
    // unchecked.
    combo_speed->addItem(QStringLiteral("max"), 0.0);
    combo_speed->setToolTip(QStringLiteral("Replay speed against the recorded chip time; max: as fast as possible"));
    layout->addWidget(combo_speed);
    // Connected after the entries are added, because the first addItem already changes the current
    // index and would emit a speed.
    connect(combo_speed, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { emit speed_changed(speed()); });

    slider_position = new QSlider(Qt::Horizontal, this);
    slider_position->setObjectName(QStringLiteral("replay_position"));
    slider_position->setRange(0, slider_steps);
    slider_position->setEnabled(false);
    slider_position->setToolTip(QStringLiteral("Position in the recording; drag to seek once it is indexed"));
    layout->addWidget(slider_position, 1);
    // Released fires once at the end of a drag, not on setValue(), so playback moving the handle
    // never seeks. Step 250 gives 0.25; without the cast the integer division would give 0 for
    // every step below the last.
    connect(slider_position, &QSlider::sliderReleased, this,
            [this] { emit seek_requested(static_cast<double>(slider_position->value()) / slider_steps); });

    label_time = new QLabel(this);
    label_time->setObjectName(QStringLiteral("replay_time"));
    // Reserves room for nine digits so the slider does not change width as the time grows.
    label_time->setMinimumWidth(label_time->fontMetrics().horizontalAdvance(QStringLiteral("t = 000000000 ms")));
    layout->addWidget(label_time);

    progress_index = new QProgressBar(this);
    progress_index->setObjectName(QStringLiteral("replay_index"));
    progress_index->setRange(0, slider_steps);
    progress_index->setFormat(QStringLiteral("Indexing %p%"));
    progress_index->setMaximumWidth(160);
    progress_index->setToolTip(QStringLiteral("The recording is indexed in the background; then the slider seeks"));
    layout->addWidget(progress_index);
}

double ReplayBar::speed() const { return combo_speed->currentData().toDouble(); }

void ReplayBar::set_file(const QString& name) { label_file->setText(name); }

void ReplayBar::set_index_progress(double fraction)
{
    // Tests the fraction, not the rounded step: 0.9996 already fills the bar at 1000 but does not
    // enable the slider yet.
    const bool done = fraction >= 1.0;
    progress_index->setValue(static_cast<int>(std::lround(fraction * slider_steps)));
    progress_index->setVisible(!done);
    slider_position->setEnabled(done);
}

void ReplayBar::set_position(double fraction)
{
    // Moving the handle during a drag would make the release seek to the played position instead
    // of the chosen one.
    if (slider_position->isSliderDown()) return;
    slider_position->setValue(static_cast<int>(std::lround(fraction * slider_steps)));
}

void ReplayBar::set_time(double ms)
{
    label_time->setText(std::isnan(ms) ? QString() : QStringLiteral("t = %1 ms").arg(ms, 0, 'f', 0));
}

void ReplayBar::set_paused(bool paused)
{
    // Keeps toggled from firing, which would otherwise emit pause_toggled for a change made by
    // code.
    const QSignalBlocker block(button_pause);
    button_pause->setChecked(paused);
    // Text and icon name what the next click does, not the current state.
    button_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    button_pause->setIcon(paused ? QIcon::fromTheme(QStringLiteral("media-playback-start"),
                                                    style()->standardIcon(QStyle::SP_MediaPlay))
                                 : QIcon::fromTheme(QStringLiteral("media-playback-pause"),
                                                    style()->standardIcon(QStyle::SP_MediaPause)));
}

bool ReplayBar::paused() const { return button_pause->isChecked(); }
