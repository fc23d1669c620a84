#pragma once
// The monitor list on screen: a list model over base/monitor_list.h, a delegate that draws
// the lines with their tab stops and the list's text colour, and the view that shows them
// and takes dropped files.
#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <atomic>

// Rows follow the logic's monitor list. Lines from other threads wake the model through a
// queued call; notifications that arrive while the model itself reads the list are
// deferred the same way, so the view never sees a change in the middle of a paint.
class MonitorModel : public QAbstractListModel {
  Q_OBJECT
 public:
  // Item value of the line (absent when it carries none) and the record-position mark.
  static constexpr int kValueRole = Qt::UserRole;
  static constexpr int kRecordPositionRole = Qt::UserRole + 1;

  explicit MonitorModel(QObject* parent = nullptr);
  ~MonitorModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QColor TextColour() const;
  // Brings the rows up to date with the logic's list.
  void Sync();

 signals:
  void selectionRequested(int row);
  void colourChanged();

 private:
  void ScheduleSync();
  void OnSelected(int row);

  int shown_ = 0;
  bool resetPending_ = false;
  int pendingSelection_ = -2;
  mutable bool reading_ = false;
  std::atomic<bool> syncScheduled_{false};
};

class MonitorDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The list itself: rows of one height, the scroll bar counting rows, and nothing kept per
// row, so a line appended below millions of others costs the same as below none (a list
// view would lay every row out again on each insertion). It paints only the rows on screen.
class MonitorView : public QAbstractItemView {
  Q_OBJECT
 public:
  explicit MonitorView(QWidget* parent = nullptr);
  MonitorModel* Model() const { return model_; }

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  void reset() override;

 signals:
  // Local file paths of one drop, in their order.
  void filesDropped(const QStringList& paths);

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  int RowHeight() const;
  // Rows wholly inside the viewport (at least one).
  int RowsOnScreen() const;
  int TopRow() const;

  MonitorModel* model_;
};
