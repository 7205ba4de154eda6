#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "senvik/core/profile/profile.h"
#include "senvik/ui/sessionSource.h"

class QAction;
class QCheckBox;
class QDialog;
class QLabel;
class QMenu;
class QStatusBar;
class QTableWidget;
class ReadBack;

// Configuration profiles in the window: "Save profile...", "Compare with profile...", "Apply
// profile...", "Undo apply", and the C header of the chip's configuration or of a profile file, in
// the Profile menu. The profile logic is core/profile; what the chip reported and the apply with
// its read-back are the chip session's. This class asks for files and confirmations and shows the
// outcome in the status bar.
class ProfileActions : public QObject {
    Q_OBJECT

public:
    // `menu` takes the actions; `dialogs` parents the dialogs; `source_text` names the port or host
    // for the provenance; `tuning_figures` gives the Tune page's SNR, signal and noise per channel
    // (empty without results).
    ProfileActions(QMenu* menu, QWidget* dialogs, QStatusBar* status_bar, SessionSource session,
                   std::function<std::string()> source_text,
                   std::function<std::vector<Profile::ChannelFigures>()> tuning_figures, QObject* parent);
    ~ProfileActions() override;

    // Replaceable for tests: the path chosen in a file dialog (empty: cancelled), the Yes/No
    // question (PopUp by default), the warning box.
    std::function<QString(const QString& title, const QString& filter, bool save)> choose_path;
    std::function<bool(const QString& title, const QString& text)> confirm;
    std::function<void(const QString& title, const QString& text)> warn;

    // The menu operations, the file already chosen; each returns whether it did its work. A file
    // saved without an extension gets ".json" (a header ".h"), so the dialogs list it again.
    bool save_to(const QString& path);
    bool compare_with(const QString& path);
    bool apply_file(const QString& path);
    bool undo();
    bool export_chip_header_to(const QString& path);
    bool export_file_header(const QString& profile, const QString& path);

    bool applying() const { return _waiting; }
    bool can_undo() const { return _before.has_value() && !applying(); }
    QString status_text() const { return _status_text; }

signals:
    // An apply or undo ended: all values confirmed or not.
    void apply_finished(bool all_confirmed);

private:
    bool _start(const ReadBackPlan::Plan& plan, const QString& what, bool keep_before);
    void _finished(const ReadBack& readback);
    void _show(const QString& text);
    void _update_actions();
    void _fill_compare(const Profile::Data& profile, const QString& path);
    Profile::Data _chip_profile() const;

    QWidget* _dialogs;
    QStatusBar* _status_bar;
    SessionSource _session;
    std::function<std::string()> _source_text;
    std::function<std::vector<Profile::ChannelFigures>()> _tuning_figures;

    QAction* _save = nullptr;
    QAction* _compare = nullptr;
    QAction* _apply = nullptr;
    QAction* _undo = nullptr;
    QAction* _export = nullptr;
    QAction* _export_file = nullptr;
    QDialog* _compare_dialog = nullptr;
    QTableWidget* _compare_table = nullptr;
    QLabel* _compare_summary = nullptr;
    QCheckBox* _compare_all = nullptr;

    bool _waiting = false;
    std::optional<Profile::Data> _before;  // the chip's values before the last apply
    QString _what;                         // "Apply" or "Undo", for the status
    QString _status_text;
};
