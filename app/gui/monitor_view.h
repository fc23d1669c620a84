#pragma once
// The monitor list on screen: a list model over app/monitor_list.h, a delegate that draws
// the lines with their tab stops and the list's text colour, and the list view that takes
// dropped files.
#include <QAbstractListModel>
#include <QListView>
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

class MonitorView : public QListView {
  Q_OBJECT
 public:
  explicit MonitorView(QWidget* parent = nullptr);
  MonitorModel* Model() const { return model_; }

 signals:
  // Local file paths of one drop, in their order.
  void filesDropped(const QStringList& paths);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  MonitorModel* model_;
};
