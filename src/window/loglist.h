#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>
#include <QTimer>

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
    void Append(const QString &line);
    void Clear();
    void Publish();

private:
    QStringList lines;
    int published = 0; // the rows the views know of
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

private:
    void ShowNewest();

    LogModel lines;
    const int capacity;
    QTimer showTimer;
};
