#include "loglist.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>

#include <algorithm>

namespace {
// One log line is one row: control characters other than the tab (a zero
// byte among them) are shown as "." instead of reaching the view raw.
QString Displayable(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20 && c != u'\t')
            c = u'.';
    }
    return text;
}

// A leading tab is the log's indentation; the view draws it as blanks.
QString Indented(const QString &line)
{
    qsizetype tabs = 0;
    while (tabs < line.size() && line[tabs] == u'\t')
        ++tabs;
    return tabs == 0 ? line : QString(tabs * 4, u' ') + line.mid(tabs);
}
} // namespace

int LogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(lines.size());
}

QVariant LogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= lines.size())
        return {};
    if (role == Qt::DisplayRole)
        return Indented(lines[index.row()]);
    if (role == Qt::EditRole)
        return lines[index.row()];
    return {};
}

void LogModel::Append(const QString &line)
{
    const int row = int(lines.size());
    beginInsertRows({}, row, row);
    lines.append(line);
    endInsertRows();
}

void LogModel::Clear()
{
    beginResetModel();
    lines.clear();
    endResetModel();
}

LogList::LogList(QWidget *parent, int capacity)
    : QListView(parent)
    , capacity(capacity)
{
    setModel(&lines);
    // Every row has the same height, so appending never lays out the whole list.
    setUniformItemSizes(true);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(ExtendedSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto *copy = new QAction(tr("コピー"), this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &LogList::CopySelection);
    auto *selectAllLines = new QAction(tr("すべて選択"), this);
    selectAllLines->setShortcut(QKeySequence::SelectAll);
    selectAllLines->setShortcutContext(Qt::WidgetShortcut);
    connect(selectAllLines, &QAction::triggered, this, &QListView::selectAll);
    addActions({copy, selectAllLines});
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void LogList::AddLog(const QString &text)
{
    const QString line = Displayable(text);
    if (lines.rowCount() >= capacity) {
        lines.Clear();
        lines.Append(line);
        return;
    }
    lines.Append(line);
    ScrollToNewestLater();
}

void LogList::ScrollToNewestLater()
{
    // Once per turn of the event loop: the user sees the same, a burst costs one scroll.
    if (scrollPending)
        return;
    scrollPending = true;
    QMetaObject::invokeMethod(this, [this] {
        scrollPending = false;
        scrollToBottom();
    }, Qt::QueuedConnection);
}

QString LogList::SelectedText() const
{
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    QStringList text;
    text.reserve(rows.size());
    for (const QModelIndex &row : rows)
        text.append(lines.Line(row.row()));
    return text.join(u'\n');
}

void LogList::CopySelection() const
{
    QApplication::clipboard()->setText(SelectedText());
}
