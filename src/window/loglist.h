#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>
#include <QTimer>

#include <vector>

class QFontMetricsF;

// The lines of the log, in the order they were added. Appended lines are
// stored at once but shown to the views only by Publish, so that a burst of
// lines costs the views one insertion.
class LogModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    int Count() const { return int(lines.size()); }
    const QString &Line(int row) const { return lines[row]; }
    // The line as the views show it: a leading tab as blanks.
    QString Indented(int row) const;
    void Append(const QString &line);
    void Clear();
    void Publish();
    // The size hint of every row; invalid (the default, also after Clear)
    // leaves the size to the delegate.
    void SetRowSize(QSize size) { rowSize = size; }

private:
    QStringList lines;
    int published = 0; // the rows the views know of
    QSize rowSize;
};

// The log list: AddLog appends a line and keeps the newest in view; when the
// list is full it is cleared and logging goes on from the line that did not
// fit. Lines can be selected and copied as plain text.
class LogList : public QListView {
    Q_OBJECT

public:
    // About 1,400 replies' worth; also what bounds the log's memory under a flood.
    static constexpr int DefaultCapacity = 32767;

    explicit LogList(QWidget *parent = nullptr, int capacity = DefaultCapacity);

    void AddLog(const QString &text);

    int Capacity() const { return capacity; }
    int Count() const { return lines.Count(); }
    const QString &Line(int row) const { return lines.Line(row); }

    // The selected lines in log order, one per text line, tabs kept.
    QString SelectedText() const;
    void CopySelection() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void ShowNewest();
    void MeasureNewLines();
    qreal ShownWidth(int row, const QFontMetricsF &metrics);

    LogModel lines;
    const int capacity;
    QTimer showTimer;
    // Uniform row sizes let a layout skip measuring each row, but then the
    // view knows only one row's width: every row is given the widest line's
    // size, so that horizontal scrolling reaches the end of any line.
    int measured = 0;        // the lines looked at for the widest so far
    qreal widestWidth = -1;  // its text width in pixels; -1 with none measured
    std::vector<float> charWidths; // advance of each UTF-16 unit in the font; -1 not yet known
};
