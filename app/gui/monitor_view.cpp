/*
 * Turns the monitor list into rows that Qt can show, and draws them. The list's notifications end
 * in the model's Sync, which compares the list's length with the number of rows Qt was last told
 * about and announces a reset or an insertion. The view answers by setting its scroll range again
 * and repainting, and each painted line is fetched from the list at that moment. Clicks go to the
 * list as a selection, while selections the list reports come back as a signal, sent after the
 * rows are up to date.
 */
#include "app/gui/monitor_view.h"

#include <QApplication>
#include <QPaintEvent>
#include <QScrollBar>
#include <algorithm>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextOption>
#include <QUrl>

#include "app/gui/gui_style.h"
#include "base/monitor_list.h"

namespace {

// A scope that marks the model as reading the logic's list.
class ReadingScope {
 public:
  // The earlier value is kept, so a scope opened inside another leaves the flag set until the
  // outer one ends.
  explicit ReadingScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~ReadingScope() { flag_ = was_; }
  ReadingScope(const ReadingScope&) = delete;
  ReadingScope& operator=(const ReadingScope&) = delete;

 private:
  bool& flag_;
  bool was_;
};
}  // namespace

// The listener is in place before the first Sync, which then picks up the lines already in the
// list.
MonitorModel::MonitorModel(QObject* parent) : QAbstractListModel(parent) {
  monitor::Listener listener;
  // Any thread: only a queued call crosses over.
  listener.onWake = [this] { ScheduleSync(); };
  // The reported range is ignored: Sync works out the new rows from the count, so several appends
  // may be merged into one insertion.
  listener.onAppended = [this](std::size_t, std::size_t) { Sync(); };
  listener.onReset = [this] {
    // The count alone cannot reveal a list that was cleared and refilled: with 5 rows before and 5
    // after, Sync would see no change.
    resetPending_ = true;
    Sync();
  };
  listener.onSelected = [this](int row) { OnSelected(row); };
  listener.onColour = [this] { emit colourChanged(); };
  monitor::SetListener(std::move(listener));
  Sync();
}

// The callbacks hold a pointer to this model, so they are taken away before it is destroyed.
MonitorModel::~MonitorModel() { monitor::SetListener({}); }

// Answers with the rows already announced, not the list's own count, because Qt requires the
// number to change only between a begin and an end call.
int MonitorModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

QVariant MonitorModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_) return {};
  ReadingScope scope(reading_);
  const auto row = static_cast<std::size_t>(index.row());
  switch (role) {
    case Qt::DisplayRole: {
      auto text = monitor::Text(row);
      // This makes a copy, so the blanks put in below do not alter the logic's text.
      QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
      // A row holds one line: a line break inside the text is shown as a blank.
      for (QChar& c : shown)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) c = QLatin1Char(' ');
      return shown;
    }
    case Qt::ForegroundRole: return TextColour();
    case kValueRole: return monitor::HasValue(row) ? QVariant(monitor::Value(row)) : QVariant();
    case kRecordPositionRole: return monitor::IsRecordPosition(row);
    default: return {};
  }
}

QColor MonitorModel::TextColour() const { return FromBgr(monitor::TextColour()); }

// Keeps at most one queued Sync waiting: the exchange returns true when one is already on its way,
// however many threads ask.
void MonitorModel::ScheduleSync() {
  if (syncScheduled_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before Sync runs, so a line arriving meanwhile queues another pass, and Sync
        // itself can queue one if it finds a read in progress.
        syncScheduled_ = false;
        Sync();
      },
      Qt::QueuedConnection);
}

void MonitorModel::Sync() {
  // The pending reset and selection stay in their fields, so the later pass still carries them
  // out.
  if (reading_) {
    ScheduleSync();
    return;
  }
  int count;
  {
    // Covers the count too, so a notification raised during the call is queued instead of entering
    // Sync again. The scope closes before the row signals go out.
    ReadingScope scope(reading_);
    count = static_cast<int>(monitor::Count());
  }
  // A shorter list is shown as a reset as well, since the count does not tell which rows went.
  if (resetPending_ || count < shown_) {
    resetPending_ = false;
    beginResetModel();
    shown_ = count;
    endResetModel();
  } else if (count > shown_) {
    // With 3 rows shown and 5 in the list, rows 3 to 4 are announced.
    beginInsertRows(QModelIndex(), shown_, count - 1);
    shown_ = count;
    endInsertRows();
  }
  // -2 means that nothing is waiting, as -1 is a real request to clear the selection. A row past
  // the end becomes the last one: row 7 of 5 gives 4.
  if (pendingSelection_ != -2) {
    int row = pendingSelection_;
    // Emptied before the signal, so a Sync started by a receiver does not send the request twice.
    pendingSelection_ = -2;
    emit selectionRequested(row < shown_ ? row : shown_ - 1);
  }
}

void MonitorModel::OnSelected(int row) {
  // While Sync is deferred a later selection replaces an earlier one, and just the last is shown.
  pendingSelection_ = row;
  Sync();
}

// The style draws the item with its text removed, which leaves background, selection and focus;
// the text is then drawn field by field on top.
void MonitorDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  const QString text = opt.text;
  opt.text.clear();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

  const bool selected = opt.state & QStyle::State_Selected;
  painter->save();
  painter->setFont(opt.font);
  painter->setPen(selected ? opt.palette.color(QPalette::HighlightedText)
                           : index.data(Qt::ForegroundRole).value<QColor>());
  // Each tab-separated field starts at a tab stop that leaves at least a space after the
  // field before it.
  const QFontMetricsF metrics(opt.font);
  const double tab = MonitorTabDistance(QFontMetrics(opt.font));
  const double gap = metrics.horizontalAdvance(QLatin1Char(' '));
  const QRectF area(opt.rect.adjusted(2, 0, -2, 0));
  double x = 0;
  qsizetype from = 0;
  // For "a<tab>b" the first pass draws "a" and moves x to the next field's start; the second finds
  // no tab, draws the rest and ends. Empty fields draw nothing but still move x.
  for (;;) {
    const qsizetype end = text.indexOf(QLatin1Char('\t'), from);
    const QString field = text.mid(from, end < 0 ? -1 : end - from);
    if (!field.isEmpty() && x < area.width()) {
      painter->drawText(QRectF(area.left() + x, area.top(), area.width() - x, area.height()),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, field);
    }
    if (end < 0) break;
    x = MonitorFieldStart(x + metrics.horizontalAdvance(field), tab, gap);
    from = end + 1;
  }
  painter->restore();
}

QSize MonitorDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), QFontMetrics(option.font).height()};
}

MonitorView::MonitorView(QWidget* parent) : QAbstractItemView(parent), model_(new MonitorModel(this)) {
  // model_ is already set in the initialiser list, which matters because setModel calls reset, and
  // that reads the row count through model_.
  setModel(model_);
  setItemDelegate(new MonitorDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(false);
  connect(model_, &MonitorModel::selectionRequested, this, [this](int row) {
    if (row < 0) {
      clearSelection();
      return;
    }
    QModelIndex index = model_->index(row);
    if (currentIndex() != index) setCurrentIndex(index);
    scrollTo(index);
  });
  connect(model_, &MonitorModel::colourChanged, this, [this] { viewport()->update(); });
  connect(this, &QAbstractItemView::clicked, this, [](const QModelIndex& index) { monitor::Select(index.row()); });
  updateGeometries();
}

// At least 1, because other methods divide by it.
int MonitorView::RowHeight() const { return std::max(1, fontMetrics().height()); }

// A viewport 100 pixels high with rows of 15 gives 6; the partly visible seventh is not counted.
int MonitorView::RowsOnScreen() const { return std::max(1, viewport()->height() / RowHeight()); }

// The scroll bar counts rows: its value is the row at the top.
int MonitorView::TopRow() const { return verticalScrollBar()->value(); }

// Rows above the top get a negative position: with row 10 at the top and a height of 15, row 8
// lies at -30.
QRect MonitorView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model_) return {};
  const int h = RowHeight();
  return {0, (index.row() - TopRow()) * h, viewport()->width(), h};
}

// With row 10 at the top and 6 on screen, making row 18 visible moves the top to 13, so that 18
// becomes the last whole row.
void MonitorView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  const int row = index.row(), top = TopRow(), onScreen = RowsOnScreen();
  int to = top;
  switch (hint) {
    case PositionAtTop: to = row; break;
    case PositionAtBottom: to = row - onScreen + 1; break;
    case PositionAtCenter: to = row - onScreen / 2; break;
    case EnsureVisible:
      if (row < top)
        to = row;
      else if (row >= top + onScreen)
        to = row - onScreen + 1;
      break;
  }
  // The scroll bar limits the value to its range, so targets before the first row or past the end
  // need no check here.
  verticalScrollBar()->setValue(to);
}

QModelIndex MonitorView::indexAt(const QPoint& point) const {
  // Negative heights must be refused first: integer division rounds -5 / 15 to 0, which would hit
  // the top row.
  if (point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width()) return {};
  const int row = TopRow() + point.y() / RowHeight();
  return row < model_->rowCount() ? model_->index(row) : QModelIndex();
}

void MonitorView::reset() {
  QAbstractItemView::reset();
  updateGeometries();
  viewport()->update();
}

QModelIndex MonitorView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int rows = model_->rowCount();
  // Leaves early because the clamp below needs an upper bound of at least 0.
  if (rows == 0) return {};
  const QModelIndex current = currentIndex();
  int row = current.isValid() ? current.row() : 0;
  switch (action) {
    case MoveUp:
    case MovePrevious: --row; break;
    case MoveDown:
    case MoveNext: ++row; break;
    case MovePageUp: row -= RowsOnScreen(); break;
    case MovePageDown: row += RowsOnScreen(); break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = rows - 1; break;
    case MoveLeft:
    case MoveRight: break;
  }
  // Steps past either end stop at the first or last row: a page of 6 down from row 18 of 20 gives
  // 24, cut to 19.
  return model_->index(std::clamp(row, 0, rows - 1));
}

int MonitorView::horizontalOffset() const { return 0; }

int MonitorView::verticalOffset() const { return TopRow() * RowHeight(); }

bool MonitorView::isIndexHidden(const QModelIndex&) const { return false; }

void MonitorView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
  const QRect area = rect.normalized();
  const int h = RowHeight(), rows = model_->rowCount();
  const int first = TopRow() + std::max(0, area.top()) / h;
  const int last = std::min(rows - 1, TopRow() + std::max(0, area.bottom()) / h);
  if (first > last) {
    // An empty selection is still passed on, so that flags such as clearing take effect when the
    // rectangle covers no row.
    selectionModel()->select(QItemSelection(), flags);
    return;
  }
  selectionModel()->select(QItemSelection(model_->index(first), model_->index(last)), flags);
}

QRegion MonitorView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  // The bottom includes one row beyond the whole ones, which may be partly visible.
  const int top = TopRow(), bottom = top + RowsOnScreen(), h = RowHeight();
  for (const QItemSelectionRange& range : selection) {
    const int first = std::max(range.top(), top), last = std::min(range.bottom(), bottom);
    if (first <= last) region += QRect(0, (first - top) * h, viewport()->width(), (last - first + 1) * h);
  }
  return region;
}

void MonitorView::updateGeometries() {
  const int onScreen = RowsOnScreen();
  verticalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setPageStep(onScreen);
  // The maximum puts the last row at the bottom: 100 rows with 6 on screen give 94. It is 0 when
  // everything fits.
  verticalScrollBar()->setRange(0, std::max(0, model_->rowCount() - onScreen));
  QAbstractItemView::updateGeometries();
}

void MonitorView::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  updateGeometries();
  // Rows added further down change the scroll range but nothing on screen, so they need no
  // repaint.
  if (start <= TopRow() + RowsOnScreen()) viewport()->update();
}

// The distances arrive in scroll bar units, which are rows and not pixels, so the viewport is
// repainted instead of shifted.
void MonitorView::scrollContentsBy(int, int) { viewport()->update(); }

void MonitorView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const int h = RowHeight(), top = TopRow();
  const QRect area = event->rect();
  const int first = top + std::max(0, area.top()) / h;
  // An empty list gives -1 here, so the loop does not run.
  const int last = std::min(model_->rowCount() - 1, top + std::max(0, area.bottom()) / h);
  QStyleOptionViewItem base;
  initViewItemOption(&base);
  if (isEnabled()) base.state |= QStyle::State_Enabled;
  if (window()->isActiveWindow()) base.state |= QStyle::State_Active;
  const QModelIndex current = currentIndex();
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = model_->index(row);
    QStyleOptionViewItem option = base;
    option.rect = QRect(0, (row - top) * h, viewport()->width(), h);
    if (selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
    if (index == current && hasFocus()) option.state |= QStyle::State_HasFocus;
    itemDelegate()->paint(&painter, option, index);
  }
}

// Checks just for addresses of some kind; whether they name local files is decided at the drop.
void MonitorView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void MonitorView::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void MonitorView::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  // A mixed drop goes ahead with its local files; it is refused when none remain.
  if (paths.isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  emit filesDropped(paths);
}
