#pragma once

#include "publishpacer.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QListView>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QFontMetricsF;

// The lines of the log, in the order they were added, kept as UTF-8 in one
// buffer: a line costs no allocation of its own, and only the rows a view
// asks for are converted for it. Appended lines are stored at once but shown
// to the views only by Publish, so that a burst of lines costs the views one
// insertion.
class LogModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    int Count() const { return int(ends.size()); }
    // The line as stored: UTF-8, controls other than the tab as ".".
    std::string_view Utf8(int row) const;
    QString Line(int row) const { return QString::fromUtf8(Utf8(row)); }
    // The line as the views show it: a leading tab as blanks.
    QString Indented(int row) const;
    void Append(std::string_view utf8);
    void Clear();
    // Every line as stored, each ended by a line break.
    std::string Text() const;
    void Publish();

private:
    std::string text;               // every line, one after another
    std::vector<std::size_t> ends;  // where each line ends in `text`
    int published = 0;              // the rows the views know of
};

// The log list: AddLog appends a line and keeps the newest in view; when the
// list is full it is cleared and logging goes on from the line that did not
// fit. Lines can be selected and copied as plain text.
//
// QListView lays out every row again whenever rows are inserted, which under
// a flood costs more than the datagrams themselves. Here every row has one
// height and the widest line's width, so where a row lies is arithmetic: the
// view's own layout is bypassed, and only the rows in sight are painted.
class LogList : public QListView {
    Q_OBJECT

public:
    // About 1,400 replies' worth; also what bounds the log's memory under a flood.
    static constexpr int DefaultCapacity = 32767;
    // A line that a clear carries over, so that a flood filling the log cannot
    // wipe it; a newer one replaces it.
    enum class Kind { Plain, CarriedOverClears };

    explicit LogList(QWidget *parent = nullptr, int capacity = DefaultCapacity);

    void AddLog(std::string_view utf8, Kind kind = Kind::Plain);
    void AddLog(const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        AddLog(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    }

    int Capacity() const { return capacity; }
    int Count() const { return lines.Count(); }
    QString Line(int row) const { return lines.Line(row); }

    // The selected lines in log order, one per text line, tabs kept.
    QString SelectedText() const;
    void CopySelection() const;
    // Empties the log, the line a flood's clears carry over too.
    void ClearLog();
    // Writes every line to `path` as UTF-8 text; the failure as shown, or empty.
    QString SaveTo(const QString &path) const;

    QRect visualRect(const QModelIndex &index) const override;
    QModelIndex indexAt(const QPoint &point) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;

private:
    class RowDelegate;

    // The row at content height `y` (pixels from the first row's top), clamped to the rows there are.
    int RowAt(int y) const;
    // The width every row is drawn at: the widest line's, or the viewport's where that is wider.
    int RowWidth() const;
    // The rows from `first` to `last` where the viewport shows them.
    QRect RowsRect(int first, int last) const;
    // The style's size of an item showing `text` in the list's font.
    QSize ItemSize(const QString &text) const;
    void ShowNewest();
    void SchedulePublish();
    void MeasureNewLines();
    // After a clear or a new font: every line is to be measured again.
    void ForgetWidestLine();
    qreal ShownWidth(int row, const QFontMetricsF &metrics);
    qreal MeasureWidth(std::string_view line, int row, const QFontMetricsF &metrics);
    float Advance(char32_t c, const QFontMetricsF &metrics);

    LogModel lines;
    RowDelegate *rows; // a child of the list
    const int capacity;
    std::string carried; // the newest line a clear carries over; empty for none
    QTimer showTimer;
    PublishPacer pacer;
    QElapsedTimer clock; // the pacer's
    // Every row is as wide as the widest line, so that horizontal scrolling
    // reaches the end of any line.
    int rowHeight = 1;      // pixels, from the font and the style
    int rowWidth = 0;       // the widest line's item width in pixels; 0 with none
    int measured = 0;       // the lines looked at for the widest so far
    qreal widestWidth = -1; // its text width in pixels; -1 with none measured
    // The widths of the latest distinct lines: a flood repeats a few lines over and over.
    struct KnownWidth {
        std::string line;
        qreal width = -1;
    };
    std::array<KnownWidth, 8> knownWidths;
    std::size_t nextKnown = 0;
    // Advance of each character of the Basic Multilingual Plane in the font, in
    // pages of 256 made as they are needed; -1 not yet known.
    std::array<std::unique_ptr<std::array<float, 256>>, 256> advances;
};
