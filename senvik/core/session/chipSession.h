#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/protocol/configMirror.h"
#include "senvik/core/session/readBack.h"

// What is known about the chip behind one connection, and the one way to change its
// configuration. One session is made when a source opens and ended when it closes; the window,
// the terminal commands and every feature read the chip through it, so nothing of one chip
// survives into the next connection.
//
// It takes the chip's records in the order the parser delivered them: configuration records,
// trigger records and the chip's text lines (boot text, error and log lines), all from one ordered
// stream, so an error line is laid to the command it answers. It keeps the configuration mirror
// with the freshness of every value, the chip's boot text, and at most one apply with read-back.
// It sends only what a caller asks for: a restart, or the commands of an apply.
class ChipSession {
public:
    struct Link {
        std::function<void(const std::string& command)> send;  // queue a command for the chip
        std::function<void()> drop_unsent;                      // drop the commands not yet written
    };
    using Clock = std::function<double()>;  // seconds, monotonic
    using Listener = std::function<void(const Fields& record)>;
    using ApplyDone = std::function<void(const ReadBack& readback)>;

    // A boot report ends once no configuration record came for this long after the first one.
    static constexpr double boot_report_quiet_s = 0.25;
    // A restarted chip that reports nothing within this time counts as silent.
    static constexpr double boot_wait_s = 5.0;
    // The boot text kept for a profile's provenance.
    static constexpr std::size_t banner_bytes = 1024;

    explicit ChipSession(Link link, Clock clock = {});
    ~ChipSession();
    ChipSession(const ChipSession&) = delete;
    ChipSession& operator=(const ChipSession&) = delete;

    // --- the ordered stream ---
    // One item of the parser's trigger/config queue: "cf" and "tg" records and text lines
    // (head Constants::text_line_head, the line as field 1).
    void take(const Fields& record);
    // Time-outs of an apply and of a restart's wait for the boot report.
    void tick();
    // The source ended by itself: an apply in progress ends as lost.
    void source_lost();
    // The source came back after a loss: every reported value is stale until reported again.
    void source_returned();

    // Called for every item taken, in arrival order, after the mirror took it. Returns an id.
    int listen(Listener listener);
    void unlisten(int id);

    // --- what the chip reported ---
    const ConfigMirror& mirror() const { return mirror_; }
    // The threshold ratio the chip reported for `channel` (also when stale); nullopt when never.
    std::optional<double> threshold_ratio(int channel) const;
    // The text the chip printed since its last boot began, up to its first configuration record
    // (capped); empty when no boot was seen.
    const std::string& boot_text() const { return boot_text_; }

    // --- Chip Restart ---
    enum class Boot { none, waiting, reported, silent };
    // Sends "restart"; what the chip reported so far no longer holds, so the mirror begins anew,
    // and the session waits for the boot report.
    void restart();
    Boot boot() const { return boot_; }
    // Called once the restarted chip's boot report ended (true) or none came in time (false).
    std::function<void(bool reported)> on_booted;

    // --- apply with read-back ---
    // The commands that would put `wanted` on the chip, from what it reported.
    ReadBackPlan::Plan plan(const ReadBackPlan::Values& wanted) const;
    // Sends the plan's commands at once and follows the chip's reports; `done` is called once
    // every value is answered (or the apply ends otherwise). False, sending nothing, while another
    // apply runs or when the plan has no command.
    bool apply(ReadBackPlan::Plan plan, ApplyDone done, double timeout_s = 2.0);
    // Puts `wanted` on the chip: plan() and apply() in one.
    bool apply(const ReadBackPlan::Values& wanted, ApplyDone done, double timeout_s = 2.0);
    // The apply in progress, or nullptr.
    const ReadBack* applying() const;
    // The last apply that finished (kept until the next one starts), or nullptr.
    const ReadBack* last_apply() const { return finished_.get(); }

private:
    double now() const;
    void take_text(const std::string& line);
    void finish_apply();
    void notify(const Fields& record);

    Link link_;
    Clock clock_;
    ConfigMirror mirror_;
    std::string boot_text_;
    bool in_boot_ = false;
    Boot boot_ = Boot::none;
    double restart_at_ = 0;
    double last_boot_record_ = -1;
    std::unique_ptr<ReadBack> readback_;
    std::unique_ptr<ReadBack> finished_;
    ApplyDone done_;
    std::vector<std::pair<int, Listener>> listeners_;
    int next_listener_ = 1;
};
