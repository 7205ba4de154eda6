/*
 * Shows the connection's state, rates and counts in the status bar. The window reports each change
 * of state through the public methods, which update the model; a timer samples the Worker's
 * counters into it twice a second. Both paths end in _show(), which writes the model's texts to
 * the labels.
 */
#include "senvik/ui/connectionStatus.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "senvik/core/pipeline/stage.h"
#include "senvik/core/pipeline/worker.h"

namespace {
constexpr int kStatusMs = 500;  // at most twice a second
}  // namespace

ConnectionStatus::ConnectionStatus(QStatusBar* bar, WorkerSource worker, std::function<std::string()> endpoint,
                                   QObject* parent)
    : QObject(parent), _bar(bar), _worker(std::move(worker)), _endpoint(std::move(endpoint))
{
    setObjectName(QStringLiteral("connection_status"));
    for (auto*& label : _labels) label = new QLabel(bar);
    _labels[0]->setObjectName("status_state");
    _labels[1]->setObjectName("status_rate");
    _labels[2]->setObjectName("status_rejected");
    _labels[3]->setObjectName("status_export");
    _labels[4]->setObjectName("status_redraw");
    // The state label takes the free width on the left; permanent widgets sit on the right, where
    // a message does not cover them.
    bar->addWidget(_labels[0], 1);
    for (std::size_t i = 1; i < _labels.size(); ++i) bar->addPermanentWidget(_labels[i]);

    // A message of the bar ("Replay finished") takes the state's place while it shows: the bar
    // hides the state label for it, and the label comes back once the message is gone.
    connect(bar, &QStatusBar::messageChanged, this, &ConnectionStatus::_show);

    _timer = new QTimer(this);
    _timer->setInterval(kStatusMs);
    connect(_timer, &QTimer::timeout, this, &ConnectionStatus::_pass);
    _timer->start();
    _show();
}

void ConnectionStatus::connecting()
{
    _model.set_connecting(_endpoint());
    _new_state();
}

void ConnectionStatus::started(bool opened, std::optional<std::string> export_file)
{
    if (opened) {
        _model.set_connected(_endpoint());
        _model.set_export(std::move(export_file));
    } else {
        _model.set_idle();
    }
    _new_state();
}

void ConnectionStatus::stopped()
{
    // The last counts are taken while the model still has its old state, before it turns idle.
    _sample();
    _model.set_idle();
    _show();
}

void ConnectionStatus::reconnecting()
{
    _model.set_reconnecting(_endpoint());
    _new_state();
}

void ConnectionStatus::connected_again()
{
    _model.set_connected(_endpoint());
    _new_state();
}

void ConnectionStatus::lost(const std::string& reason)
{
    _model.set_lost(reason);
    _new_state();
}

void ConnectionStatus::replaying(const std::string& file_name)
{
    _model.set_replaying(file_name);
    _new_state();
}

void ConnectionStatus::redraw_pace(int rate, bool lowered)
{
    _model.set_redraw_pace(rate, lowered);
    // Only the redraw text changes here, so a message on show is left alone, unlike in
    // _new_state().
    _show();
}

void ConnectionStatus::_sample()
{
    const Worker* worker = _worker();
    if (!worker) return;
    const Stage::Counts parsed = worker->parser_counts();
    const Stage::Counts exported = worker->export_counts();
    _model.sample(StatusModel::Clock::now(), parsed.handled, parsed.rejected, exported.handled, exported.lost);
}

void ConnectionStatus::_pass()
{
    const Worker* worker = _worker();
    // The model says connected but the Worker has stopped by itself. The state is not changed
    // here, so the signal repeats at each pass until a slot changes it.
    if (_model.state() == StatusModel::State::connected && worker && !worker->is_running()) {
        emit source_ended();
        return;
    }
    _sample();
    _show();
}

void ConnectionStatus::_new_state()
{
    // Clearing a message calls _show() through messageChanged, so the model must already hold the
    // new state. Without a message no signal comes, and the call below is still needed.
    _bar->clearMessage();  // a message about the previous state is out of date
    _show();
}

void ConnectionStatus::_show()
{
    // The order must match that of _labels, as text i goes to label i.
    const std::string texts[] = {_model.state_text(), _model.rate_text(), _model.rejected_text(),
                                 _model.export_text(), _model.redraw_text()};
    for (std::size_t i = 0; i < _labels.size(); ++i) {
        _labels[i]->setText(QString::fromStdString(texts[i]));
        // An empty text hides its label. The state label, index 0, also stays hidden while the bar
        // shows a message; otherwise setVisible() would bring it back beside the message.
        _labels[i]->setVisible(!texts[i].empty() && (i > 0 || _bar->currentMessage().isEmpty()));
    }
}
