#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QSignalBlocker>
#include <QString>

#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/profile/profile.h"
#include "senvik/core/protocol/lineFramer.h"
#include "senvik/ui/workerSource.h"

class QAction;
class QDialog;
class QMenu;
class QStatusBar;
class QTableWidget;
class QTimer;
class QWidget;

// Configuration profiles in the window: "Save profile...", "Compare with profile...", "Apply
// profile...", "Undo apply" and "Export C header..." in the Profile menu. The profile logic is
// core/profile; this class asks for files and confirmations, sends the planned commands through
// the Worker, feeds the chip's records to the read-back and shows the outcome in the status bar.
class ProfileActions : public QObject {
    Q_OBJECT

public:
    // `menu` takes the actions; `dialogs` parents the dialogs; `source_text` names the port or host
    // for the provenance; `tuning_figures` gives the Tune page's SNR, signal and noise per channel
    // (empty without results); `config_controls` are the panel's configuration controls, kept
    // quiet while an apply awaits its echoes (see quiet_controls).
    ProfileActions(QMenu* menu, QWidget* dialogs, QStatusBar* status_bar, WorkerSource worker,
                   std::function<std::string()> source_text,
                   std::function<std::vector<Profile::ChannelFigures>()> tuning_figures,
                   std::vector<QWidget*> config_controls, QObject* parent);
    ~ProfileActions() override;

    // Replaceable for tests: the path chosen in a file dialog (empty: cancelled), the Yes/No
    // question (PopUp by default), the warning box, the clock in seconds.
    std::function<QString(const QString& title, const QString& filter, bool save)> choose_path;
    std::function<bool(const QString& title, const QString& text)> confirm;
    std::function<void(const QString& title, const QString& text)> warn;
    std::function<double()> clock;

    // One trigger or configuration record, in arrival order, after the mirror took it.
    void take_record(const Fields& record);
    // Console bytes as the port returned them: chip error lines stop an apply; the lines before a
    // boot's first record are the banner kept for the provenance.
    void take_raw(const std::string& bytes);

    // While an apply awaits its echoes, the window refreshes its controls from the chip's reports
    // with their signals held: a control set by a partial echo would otherwise send its command
    // built from the other controls' stale values and undo part of the apply.
    std::vector<QSignalBlocker> quiet_controls() const;

    // The menu operations, the file already chosen; each returns whether it did its work.
    bool save_to(const QString& path);
    bool compare_with(const QString& path);
    bool apply_file(const QString& path);
    bool undo();
    bool export_header_to(const QString& path);

    bool applying() const { return _readback && !_readback->finished(); }
    bool can_undo() const { return _before.has_value() && !applying(); }
    const Profile::ReadBack* readback() const { return _readback.get(); }
    QString status_text() const { return _status_text; }
    QTableWidget* compare_table() const { return _compare_table; }

signals:
    // An apply or undo ended: all values confirmed or not.
    void apply_finished(bool all_confirmed);

private:
    void _ask_and_run(const QString& title, bool save, const std::function<bool(const QString&)>& run);
    bool _start(const Profile::Plan& plan, const QString& what, bool keep_before);
    void _tick();
    void _finish();
    void _show(const QString& text);
    void _update_actions();
    Profile::Data _chip_profile() const;

    QWidget* _dialogs;
    QStatusBar* _status_bar;
    WorkerSource _worker;
    std::function<std::string()> _source_text;
    std::function<std::vector<Profile::ChannelFigures>()> _tuning_figures;
    std::vector<QWidget*> _config_controls;

    QAction* _save = nullptr;
    QAction* _compare = nullptr;
    QAction* _apply = nullptr;
    QAction* _undo = nullptr;
    QAction* _export = nullptr;
    QDialog* _compare_dialog = nullptr;
    QTableWidget* _compare_table = nullptr;
    QTimer* _timer = nullptr;

    std::unique_ptr<Profile::ReadBack> _readback;
    std::optional<Profile::Data> _before;  // the chip's values before the last apply
    QString _what;                         // "Apply" or "Undo", for the status
    QString _status_text;

    LineFramer _framer{"ProfileActions"};
    bool _in_boot = false;                 // between a boot line and the first record after it
    std::string _banner;
};
