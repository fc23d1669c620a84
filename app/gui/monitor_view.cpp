#include "app/gui/monitor_view.h"

#include <QApplication>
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
  explicit ReadingScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~ReadingScope() { flag_ = was_; }
  ReadingScope(const ReadingScope&) = delete;
  ReadingScope& operator=(const ReadingScope&) = delete;

 private:
  bool& flag_;
  bool was_;
};
}  // namespace

MonitorModel::MonitorModel(QObject* parent) : QAbstractListModel(parent) {
  monitor::Listener listener;
  // Any thread: only a queued call crosses over.
  listener.onWake = [this] { ScheduleSync(); };
  listener.onAppended = [this](std::size_t, std::size_t) { Sync(); };
  listener.onReset = [this] {
    resetPending_ = true;
    Sync();
  };
  listener.onSelected = [this](int row) { OnSelected(row); };
  listener.onColour = [this] { emit colourChanged(); };
  monitor::SetListener(std::move(listener));
  Sync();
}

MonitorModel::~MonitorModel() { monitor::SetListener({}); }

int MonitorModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

QVariant MonitorModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_) return {};
  ReadingScope scope(reading_);
  const auto row = static_cast<std::size_t>(index.row());
  switch (role) {
    case Qt::DisplayRole: {
      auto text = monitor::Text(row);
      QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
      // A row holds one line: a line break inside the text is shown as a blank.
      for (QChar& c : shown)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) c = QLatin1Char(' ');
      return shown;
    }
    case Qt::ForegroundRole:
      return TextColour();
    case kValueRole:
      return monitor::HasValue(row) ? QVariant(monitor::Value(row)) : QVariant();
    case kRecordPositionRole:
      return monitor::IsRecordPosition(row);
    default:
      return {};
  }
}

QColor MonitorModel::TextColour() const { return FromBgr(monitor::TextColour()); }

void MonitorModel::ScheduleSync() {
  if (syncScheduled_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        syncScheduled_ = false;
        Sync();
      },
      Qt::QueuedConnection);
}

void MonitorModel::Sync() {
  if (reading_) {
    ScheduleSync();
    return;
  }
  int count;
  {
    ReadingScope scope(reading_);
    count = static_cast<int>(monitor::Count());
  }
  if (resetPending_ || count < shown_) {
    resetPending_ = false;
    beginResetModel();
    shown_ = count;
    endResetModel();
  } else if (count > shown_) {
    beginInsertRows(QModelIndex(), shown_, count - 1);
    shown_ = count;
    endInsertRows();
  }
  if (pendingSelection_ != -2) {
    int row = pendingSelection_;
    pendingSelection_ = -2;
    emit selectionRequested(row < shown_ ? row : shown_ - 1);
  }
}

void MonitorModel::OnSelected(int row) {
  pendingSelection_ = row;
  Sync();
}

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
  QTextOption textOption(Qt::AlignLeft | Qt::AlignVCenter);
  textOption.setWrapMode(QTextOption::NoWrap);
  textOption.setTabStopDistance(MonitorTabDistance(QFontMetrics(opt.font)));
  painter->drawText(QRectF(opt.rect.adjusted(2, 0, -2, 0)), text, textOption);
  painter->restore();
}

QSize MonitorDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), QFontMetrics(option.font).height()};
}

MonitorView::MonitorView(QWidget* parent) : QListView(parent), model_(new MonitorModel(this)) {
  setModel(model_);
  setItemDelegate(new MonitorDelegate(this));
  setUniformItemSizes(true);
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
  connect(this, &QListView::clicked, this, [](const QModelIndex& index) { monitor::Select(index.row()); });
}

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
  if (paths.isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  emit filesDropped(paths);
}
