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

QModelIndex LogModel::index(int row, int column, const QModelIndex &parent) const
{
    // The view asks for every row on each layout: answer without the generic checks.
    const bool valid = !parent.isValid() && column == 0 && row >= 0 && row < published;
    return valid ? createIndex(row, column) : QModelIndex();
}

int LogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : published;
}

QVariant LogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= published)
        return {};
    return role == Qt::DisplayRole ? QVariant(Indented(lines[index.row()])) : QVariant();
}

void LogModel::Append(const QString &line)
{
    lines.append(line);
}

void LogModel::Clear()
{
    beginResetModel();
    lines.clear();
    published = 0;
    endResetModel();
}

void LogModel::Publish()
{
    if (published == lines.size())
        return;
    beginInsertRows({}, published, int(lines.size()) - 1);
    published = int(lines.size());
    endInsertRows();
}

LogList::LogList(QWidget *parent, int capacity)
    : QListView(parent)
    , capacity(capacity)
{
    setModel(&lines);
    // New lines reach the view at most once a frame: the user sees the same,
    // and a burst of lines costs one insertion, one scroll and one repaint.
    showTimer.setSingleShot(true);
    showTimer.setInterval(15);
    connect(&showTimer, &QTimer::timeout, this, &LogList::ShowNewest);
    // Every row has the same height, so a layout need not measure each row.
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
    if (lines.Count() >= capacity)
        lines.Clear();
    lines.Append(line);
    if (!showTimer.isActive())
        showTimer.start();
}

void LogList::ShowNewest()
{
    lines.Publish();
    scrollToBottom();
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
