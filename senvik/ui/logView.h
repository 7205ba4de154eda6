#pragma once

#include <cstdint>
#include <string_view>

#include <QAbstractScrollArea>
#include <QFont>
#include <QString>

#include "senvik/core/workbench/logRing.h"

// The Log tab's view: shows a LogRing and lays out only the lines in view, so a pass costs the
// same whatever the ring holds. It follows the tail unless the user scrolled up (then it keeps
// the lines in view, also while old lines drop out), and supports selecting with the mouse or
// the keyboard (Ctrl+A) and copying (Ctrl+C, context menu).
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    // Appends raw bytes of the console feed (see LogRing). With `refresh` false the scroll
    // range and the repaint wait for refresh(), so a pass of many reads updates the view once.
    void append_raw(std::string_view bytes, bool refresh = true);
    // A whole line of the program's own among the feed's lines (see LogRing::add_note).
    void add_note(std::string_view text);
    void refresh();
    void clear();

    const LogRing& ring() const { return _ring; }
    std::size_t max_lines() const { return _ring.max_lines(); }
    // All held lines, joined by line feeds.
    QString toPlainText() const;
    QString selected_text() const;
    bool following_tail() const { return _follow; }
    const QFont& text_font() const { return _font; }

public slots:
    void copy() const;
    void select_all();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A place in the text: line number (as LogRing numbers them) and character column.
    struct Place {
        std::uint64_t line = 0;
        int column = 0;
        bool operator<(const Place& o) const { return line < o.line || (line == o.line && column < o.column); }
        bool operator==(const Place& o) const { return line == o.line && column == o.column; }
    };

    int _line_height() const;
    int _visible_lines() const;
    void _update_scroll_range();
    Place _place_at(const QPoint& pos) const;
    QString _line_text(std::uint64_t number) const;

    LogRing _ring;
    QFont _font;
    bool _follow = true;
    bool _adjusting = false;      // scroll range changes made by the view itself
    std::uint64_t _top = 0;       // number of the first line in view
    Place _anchor;
    Place _cursor;
    bool _has_selection = false;
    bool _selecting = false;
};
