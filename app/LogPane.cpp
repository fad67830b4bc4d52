/*
 * Keeps log lines in a vector-backed list model and shows them in a list view. AddLine on the pane
 * appends to the model, which trims the oldest lines past its limit. It then starts a single-shot
 * timer, so a burst of lines scrolls to the bottom once, 50 ms after the first line, rather than
 * once per line. The copy key copies the selected lines in log order.
 */
#include "LogPane.h"

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QKeyEvent>
#include <QKeySequence>
#include <algorithm>

namespace {

// The log texts carry a colour as 0xBBGGRR.
QColor FromColorRef(int color)
{
    // Example: 0x3366CC gives red 0xCC, green 0x66 and blue 0x33.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

constexpr int kScrollDelayMs = 50;

} // namespace

int TLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(lines_.size());
}

QVariant TLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(lines_.size()))
        return {};
    const Line& line = lines_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return line.text;
    case Qt::ForegroundRole:
        return line.color;
    case Qt::FontRole:
        if (line.bold) {
            QFont font = QApplication::font();
            font.setBold(true);
            return font;
        }
        return {};
    default:
        return {};
    }
}

void TLogModel::AddLine(const QString& text, int color, int style)
{
    // The trim runs before the append. At 1301 lines it drops 301, leaving 1000, and the new line
    // makes 1001.
    if (int(lines_.size()) > kTrimAbove) {
        const int drop = int(lines_.size()) - kTrimTo;
        beginRemoveRows(QModelIndex(), 0, drop - 1);
        lines_.erase(lines_.begin(), lines_.begin() + drop);
        endRemoveRows();
    }
    Line line;
    line.text = text;
    line.color = FromColorRef(color);
    // Any other style copies the previous line's boldness; on an empty model it gives plain.
    if (style == 0 || style == 1)
        line.bold = style == 1;
    else
        line.bold = !lines_.empty() && lines_.back().bold;
    const int row = int(lines_.size());
    beginInsertRows(QModelIndex(), row, row);
    lines_.push_back(std::move(line));
    endInsertRows();
}

void TLogModel::Clear()
{
    if (lines_.empty())
        return;
    // A reset tells the view to drop every row at once.
    beginResetModel();
    lines_.clear();
    endResetModel();
}

TLogPane::TLogPane(QWidget* parent) : QListView(parent), model_(this)
{
    setModel(&model_);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The selection stays visible while the pane has no focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);

    scrollTimer_.setSingleShot(true);
    scrollTimer_.setInterval(kScrollDelayMs);
    connect(&scrollTimer_, &QTimer::timeout, this, [this] { scrollToBottom(); });
}

void TLogPane::AddLine(const QString& text, int color, int style)
{
    model_.AddLine(text, color, style);
    // A running timer is not restarted: restarting it on every line would push the scroll back for
    // as long as lines keep arriving.
    if (!scrollTimer_.isActive())
        scrollTimer_.start();
}

void TLogPane::Clear()
{
    model_.Clear();
}

void TLogPane::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    QListView::keyPressEvent(event);
}

void TLogPane::CopySelection()
{
    QModelIndexList rows = selectionModel()->selectedRows();
    // selectedRows need not come in row order, so the rows are sorted to keep the copied text in
    // log order.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList texts;
    for (const QModelIndex& index : rows)
        texts << model_.Text(index.row());
    QApplication::clipboard()->setText(texts.join('\n'));
}
