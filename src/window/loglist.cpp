#include "loglist.h"

#include "wholefile.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

#include <QtMath>

#include <platform/characters.h>

#include <algorithm>
#include <optional>

namespace {
// A leading tab is the log's indentation; the view draws it as blanks.
constexpr int IndentWidth = 4; // blanks a leading tab is shown as

std::size_t LeadingTabs(std::string_view line)
{
    const std::size_t tabs = line.find_first_not_of('\t');
    return tabs == std::string_view::npos ? line.size() : tabs;
}
} // namespace

// Draws a row as the style's item would, but its text from a cache of laid-out
// lines: under a flood the view shows the same few lines over and over, and
// laying a line out costs far more than drawing it. Rows are never elided:
// each is as wide as the widest line.
class LogList::RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void Forget() { laidOut.clear(); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QString text = std::exchange(item.text, QString());
        item.features &= ~QStyleOptionViewItem::HasDisplay;
        const QWidget *widget = item.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget); // the background and selection
        // Where the style puts an item's text: inside its focus frame's margin, centred vertically.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect textRect = item.rect.adjusted(margin, 0, -margin, 0);
        const QStaticText &line = LaidOut(text, item.font);
        const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (item.state & QStyle::State_Active)                                ? QPalette::Normal
                                                                                 : QPalette::Inactive;
        painter->save();
        painter->setPen(item.palette.color(
            group, (item.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(item.font);
        painter->setClipRect(textRect);
        const int top = textRect.top() + (textRect.height() - qCeil(line.size().height())) / 2;
        painter->drawStaticText(QPointF(textRect.left(), top), line);
        painter->restore();
    }

private:
    // Bounds the cache: a view shows a few dozen lines at a time.
    static constexpr qsizetype MostLaidOut = 256;

    const QStaticText &LaidOut(const QString &text, const QFont &font) const
    {
        if (const auto known = laidOut.constFind(text); known != laidOut.constEnd())
            return *known;
        if (laidOut.size() >= MostLaidOut)
            laidOut.clear();
        QStaticText line(text);
        line.setTextFormat(Qt::PlainText);
        line.prepare({}, font);
        return *laidOut.insert(text, line);
    }

    mutable QHash<QString, QStaticText> laidOut;
};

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
    return {};
}

std::string_view LogModel::Utf8(int row) const
{
    const std::size_t begin = row == 0 ? 0 : ends[std::size_t(row) - 1];
    return std::string_view(text).substr(begin, ends[std::size_t(row)] - begin);
}

QString LogModel::Indented(int row) const
{
    const std::string_view line = Utf8(row);
    const std::size_t tabs = LeadingTabs(line);
    const QString rest = QString::fromUtf8(line.substr(tabs));
    return tabs == 0 ? rest : QString(qsizetype(tabs) * IndentWidth, u' ') + rest;
}

void LogModel::Append(std::string_view utf8)
{
    // One log line is one row: control characters other than the tab (a zero
    // byte among them) are stored as "." instead of reaching the view raw.
    // UTF-8 encodes them as themselves, and no other character uses their bytes.
    const std::size_t start = text.size();
    text.append(utf8);
    // Looked for first, in a loop the compiler can vectorise: almost no line has one.
    bool controls = false;
    for (const char c : utf8)
        controls |= ShownAsDot(static_cast<unsigned char>(c));
    for (std::size_t i = start; controls && i < text.size(); ++i) {
        if (ShownAsDot(static_cast<unsigned char>(text[i])))
            text[i] = '.';
    }
    ends.push_back(text.size());
}

void LogModel::Clear()
{
    beginResetModel();
    text.clear();
    ends.clear();
    published = 0;
    endResetModel();
}

std::string LogModel::Text() const
{
    std::string all;
    all.reserve(text.size() + ends.size());
    for (int row = 0; row < Count(); ++row) {
        all += Utf8(row);
        all += '\n';
    }
    return all;
}

void LogModel::Publish()
{
    if (published == Count())
        return;
    beginInsertRows({}, published, Count() - 1);
    published = Count();
    endInsertRows();
}

LogList::LogList(QWidget *parent, int capacity)
    : QListView(parent)
    , rows(new RowDelegate(this))
    , capacity(capacity)
{
    setModel(&lines);
    setItemDelegate(rows);
    // New lines reach the view at most once a frame, past the leading few: the
    // user sees the same, and a burst of lines costs one insertion, one scroll
    // and one repaint a frame.
    showTimer.setSingleShot(true);
    connect(&showTimer, &QTimer::timeout, this, &LogList::ShowNewest);
    clock.start();
    rowHeight = ItemSize(QStringLiteral("0")).height();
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

void LogList::AddLog(std::string_view utf8, Kind kind)
{
    if (lines.Count() >= capacity) {
        lines.Clear();
        ForgetWidestLine();
        // A newer carried line replaces it at once; with room for two lines only.
        if (!carried.empty() && kind != Kind::CarriedOverClears && capacity > 1)
            lines.Append(carried);
    }
    lines.Append(utf8);
    if (kind == Kind::CarriedOverClears)
        carried = lines.Utf8(lines.Count() - 1);
    SchedulePublish();
}

void LogList::SchedulePublish()
{
    if (!showTimer.isActive())
        showTimer.start(int(pacer.DelayMs(clock.elapsed())));
}

void LogList::ShowNewest()
{
    pacer.Published(clock.elapsed());
    MeasureNewLines();
    const int shown = lines.rowCount();
    lines.Publish();
    updateGeometries();
    scrollToBottom();
    // Scrolling repaints what it exposes; new rows already in sight are painted here.
    if (lines.rowCount() > shown)
        viewport()->update(RowsRect(shown, lines.rowCount() - 1));
}

float LogList::Advance(char32_t c, const QFontMetricsF &metrics)
{
    std::unique_ptr<std::array<float, 256>> &page = advances[c >> 8];
    if (!page) {
        page = std::make_unique<std::array<float, 256>>();
        page->fill(-1);
    }
    float &known = (*page)[c & 0xFF];
    if (known < 0)
        known = float(metrics.horizontalAdvance(QChar(char16_t(c))));
    return known;
}

qreal LogList::ShownWidth(int row, const QFontMetricsF &metrics)
{
    const std::string_view line = lines.Utf8(row);
    for (const KnownWidth &known : knownWidths) {
        if (known.width >= 0 && known.line == line)
            return known.width;
    }
    KnownWidth &known = knownWidths[nextKnown];
    nextKnown = (nextKnown + 1) % knownWidths.size();
    known.line = line; // reuses the storage of the line it replaces
    known.width = MeasureWidth(line, row, metrics);
    return known.width;
}

qreal LogList::MeasureWidth(std::string_view line, int row, const QFontMetricsF &metrics)
{
    // Shaping a whole line costs microseconds; the sum of its characters'
    // cached advances is what the view draws for text without shaping
    // (kerning aside, which only narrows it). Tabs inside a line and
    // characters beyond 16 bits are left to shaping the line.
    std::size_t at = LeadingTabs(line);
    qreal width = qreal(at) * IndentWidth * Advance(U' ', metrics);
    while (at < line.size()) {
        const std::optional<Utf8Character> c = Utf8CharacterAt(line, at);
        if (!c || c->code == U'\t' || c->code > 0xFFFF)
            return metrics.horizontalAdvance(lines.Indented(row));
        width += Advance(c->code, metrics);
        at += c->length;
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
    // The width the delegate would give the widest line, from the style,
    // widened to its summed advances should shaping have made it narrower.
    const QString text = lines.Indented(widest);
    const qreal shaped = metrics.horizontalAdvance(text);
    rowWidth = ItemSize(text).width() + std::max(0, qCeil(widestWidth) - qCeil(shaped));
}

void LogList::ForgetWidestLine()
{
    measured = 0;
    widestWidth = -1;
    rowWidth = 0;
}

QSize LogList::ItemSize(const QString &text) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = text;
    return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, {}, this);
}

void LogList::changeEvent(QEvent *event)
{
    // Widths in another font are measured anew; the lines shown so far too.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        for (auto &page : advances)
            page.reset();
        knownWidths = {};
        rows->Forget();
        ForgetWidestLine();
        rowHeight = ItemSize(QStringLiteral("0")).height();
        MeasureNewLines();
        updateGeometries();
        viewport()->update();
    }
    QListView::changeEvent(event);
}

int LogList::RowAt(int y) const
{
    return std::clamp(y / std::max(1, rowHeight), 0, std::max(0, lines.rowCount() - 1));
}

int LogList::RowWidth() const
{
    return std::max(rowWidth, viewport()->width());
}

QRect LogList::RowsRect(int first, int last) const
{
    const QRect rows(-horizontalOffset(), first * rowHeight - verticalOffset(), RowWidth(),
                     (last - first + 1) * rowHeight);
    return rows & viewport()->rect();
}

QRect LogList::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != &lines || index.row() >= lines.rowCount())
        return {};
    return QRect(-horizontalOffset(), index.row() * rowHeight - verticalOffset(), RowWidth(), rowHeight);
}

QModelIndex LogList::indexAt(const QPoint &point) const
{
    const int y = point.y() + verticalOffset();
    const int x = point.x() + horizontalOffset();
    if (y < 0 || y >= lines.rowCount() * rowHeight || x < 0 || x >= RowWidth())
        return {};
    return lines.index(y / rowHeight, 0);
}

void LogList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.row() >= lines.rowCount())
        return;
    const int top = index.row() * rowHeight;
    const int height = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    int value = bar->value();
    switch (hint) {
    case PositionAtTop: value = top; break;
    case PositionAtBottom: value = top + rowHeight - height; break;
    case PositionAtCenter: value = top - (height - rowHeight) / 2; break;
    case EnsureVisible:
        if (top < value)
            value = top;
        else if (top + rowHeight > value + height)
            value = top + rowHeight - height;
        break;
    }
    bar->setValue(value); // clamped to its range
}

void LogList::doItemsLayout()
{
    QAbstractItemView::doItemsLayout(); // geometries only: rows need no layout
}

void LogList::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end); // without QListView's relayout
}

void LogList::updateGeometries()
{
    const QSize area = viewport()->size();
    QScrollBar *vertical = verticalScrollBar();
    vertical->setSingleStep(rowHeight);
    vertical->setPageStep(area.height());
    vertical->setRange(0, std::max(0, lines.rowCount() * rowHeight - area.height()));
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setSingleStep(rowHeight);
    horizontal->setPageStep(area.width());
    horizontal->setRange(0, std::max(0, rowWidth - area.width()));
    QAbstractItemView::updateGeometries();
}

void LogList::scrollContentsBy(int dx, int dy)
{
    // The scroll bars count pixels here, where QListView's own scrolling
    // counts rows of its layout: what is painted moves by as many pixels.
    viewport()->scroll(dx, dy);
}

int LogList::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int LogList::verticalOffset() const
{
    return verticalScrollBar()->value();
}

QModelIndex LogList::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int count = lines.rowCount();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    const int page = std::max(1, viewport()->height() / rowHeight);
    int next = row;
    switch (action) {
    case MoveUp:
    case MovePrevious: next = row - 1; break;
    case MoveDown:
    case MoveNext: next = row + 1; break;
    case MovePageUp: next = row - page; break;
    case MovePageDown: next = row + page; break;
    case MoveHome: next = 0; break;
    case MoveEnd: next = count - 1; break;
    // One column: left and right scroll along the lines instead.
    case MoveLeft: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub); return current;
    case MoveRight: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); return current;
    }
    return lines.index(std::clamp(next, 0, count - 1), 0);
}

void LogList::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    const QRect area = rect.normalized().translated(horizontalOffset(), verticalOffset());
    const bool onRows = area.bottom() >= 0 && area.top() < lines.rowCount() * rowHeight && area.right() >= 0
        && area.left() < RowWidth();
    QItemSelection selection;
    if (onRows)
        selection.select(lines.index(RowAt(area.top()), 0), lines.index(RowAt(area.bottom()), 0));
    selectionModel()->select(selection, command);
}

QRegion LogList::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    for (const QItemSelectionRange &range : selection) {
        if (range.isValid() && range.model() == &lines)
            region += RowsRect(range.top(), range.bottom());
    }
    return region;
}

void LogList::paintEvent(QPaintEvent *event)
{
    const QRect area = event->rect().translated(0, verticalOffset());
    if (area.top() >= lines.rowCount() * rowHeight)
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const int last = RowAt(area.bottom());
    for (int row = RowAt(area.top()); row <= last; ++row) {
        const QModelIndex index = lines.index(row, 0);
        option.rect = visualRect(index);
        option.state = state;
        if (selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (focus && index == current)
            option.state |= QStyle::State_HasFocus;
        rows->paint(&painter, option, index);
    }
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

void LogList::ClearLog()
{
    lines.Clear();
    carried.clear();
    ForgetWidestLine();
    updateGeometries();
    viewport()->update();
}

QString LogList::SaveTo(const QString &path) const
{
    const auto fault = WriteWholeFile(path, lines.Text());
    if (!fault)
        return {};
    return QStringLiteral("ログファイル「%1」を保存できませんでした。\n理由: %2 (%3)").arg(path, fault->step, fault->reason);
}
