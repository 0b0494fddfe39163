#include "loglist.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <QtMath>

#include <platform/characters.h>

#include <algorithm>

namespace {
// One log line is one row: control characters other than the tab (a zero
// byte among them) are stored as "." instead of reaching the view raw.
QString Displayable(QString text)
{
    for (QChar &c : text) {
        if (ShownAsDot(c.unicode()))
            c = u'.';
    }
    return text;
}

// A leading tab is the log's indentation; the view draws it as blanks.
constexpr int IndentWidth = 4; // blanks a leading tab is shown as

QString WithIndentAsBlanks(const QString &line)
{
    qsizetype tabs = 0;
    while (tabs < line.size() && line[tabs] == u'\t')
        ++tabs;
    return tabs == 0 ? line : QString(tabs * IndentWidth, u' ') + line.mid(tabs);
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
    if (role == Qt::DisplayRole)
        return Indented(index.row());
    if (role == Qt::SizeHintRole && rowSize.isValid())
        return rowSize;
    return {};
}

QString LogModel::Indented(int row) const
{
    return WithIndentAsBlanks(lines[row]);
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
    rowSize = QSize();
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
    if (lines.Count() >= capacity) {
        lines.Clear();
        measured = 0;
        widestWidth = -1;
    }
    lines.Append(line);
    if (!showTimer.isActive())
        showTimer.start();
}

void LogList::ShowNewest()
{
    MeasureNewLines();
    lines.Publish();
    scrollToBottom();
}

qreal LogList::ShownWidth(int row, const QFontMetricsF &metrics)
{
    // Shaping a whole line costs microseconds; the sum of its characters'
    // cached advances is what the view draws for text without shaping
    // (kerning aside, which only narrows it). Tabs inside a line and
    // characters beyond 16 bits are left to shaping the line.
    const QString &line = lines.Line(row);
    if (charWidths.empty())
        charWidths.assign(0x10000, -1);
    const auto advance = [&](QChar c) {
        float &known = charWidths[c.unicode()];
        if (known < 0)
            known = float(metrics.horizontalAdvance(c));
        return known;
    };
    qsizetype at = 0;
    qreal width = 0;
    for (; at < line.size() && line[at] == u'\t'; ++at)
        width += IndentWidth * advance(u' ');
    for (; at < line.size(); ++at) {
        if (line[at] == u'\t' || line[at].isSurrogate())
            return metrics.horizontalAdvance(lines.Indented(row));
        width += advance(line[at]);
    }
    return width;
}

void LogList::MeasureNewLines()
{
    const QFontMetricsF metrics(font());
    int widest = -1;
    for (; measured < lines.Count(); ++measured) {
        const qreal width = ShownWidth(measured, metrics);
        if (width > widestWidth) {
            widestWidth = width;
            widest = measured;
        }
    }
    if (widest < 0)
        return;
    // The size the delegate would give the widest line, from the style,
    // widened to its summed advances should shaping have made it narrower.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = lines.Indented(widest);
    QSize size = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, {}, this);
    const qreal shaped = metrics.horizontalAdvance(option.text);
    size.rwidth() += std::max(0, qCeil(widestWidth) - qCeil(shaped));
    lines.SetRowSize(size);
}

void LogList::changeEvent(QEvent *event)
{
    // Widths in another font are measured anew; the lines shown so far too.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        charWidths.clear();
        measured = 0;
        widestWidth = -1;
        MeasureNewLines();
        scheduleDelayedItemsLayout();
    }
    QListView::changeEvent(event);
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
