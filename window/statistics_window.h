#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "probe/round_statistics.h"
#include "probe/trace_rounds.h"
#include "report/rounds_report.h"
#include "toolkit/clock.h"
#include "toolkit/qt/qt_background_calls.h"
#include "toolkit/save_dialog.h"
#include "toolkit/text_file.h"

class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;

namespace Pinger {
class TraceStop;
}

namespace Pelorin {

// Each hop's statistics as rows: the columns of the text table, then the round-trip spread.
// Rows are only added or changed in place, so that the view keeps its selection and repaints
// only what changed.
class StatisticsModel final : public QAbstractTableModel {
  public:
    enum Column {
        Hop,
        Address,
        Name,
        Loss,
        Forwarded,
        Sent,
        Received,
        Last,
        Best,
        Mean,
        Worst,
        Deviation,
        Jitter,
        Spread,
        ColumnCount
    };
    // The spread column's figures for its delegate: best, mean, worst and the common scale.
    static constexpr int SpreadRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    void Update(std::vector<Pinger::HopStatistics> hops);
    void Clear();
    const std::vector<Pinger::HopStatistics>& Hops() const { return hops_; }
    // A row as a screen reader reads it, whole.
    QString RowText(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    QString Cell(int row, int column) const;

    std::vector<Pinger::HopStatistics> hops_;
    double scale_ = 0;  // the worst round trip of every hop: the spread bars' common scale
};

// Paints the spread column: a line from best to worst and a block at the mean, on the scale
// every row shares.
class SpreadDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// « Statistiques »: rounds to one target until stopped or for a number of rounds, with every
// hop's statistics as the answers come. Keys: F5 starts, Échap stops, Ctrl+S saves the table,
// Ctrl+W closes.
class StatisticsWindow final : public QWidget {
    Q_OBJECT

  public:
    // Runs the rounds to the target typed as `target`, handing what comes to the observer;
    // the default resolves the target once and probes over the system's network.
    using Runner = std::function<Pinger::RoundsSummary(
        const std::string& target, const Pinger::RoundsOptions& options,
        Pinger::RoundsObserver& observer, Pinger::TraceStop* stop)>;

    explicit StatisticsWindow(std::string target, QWidget* parent = nullptr);
    ~StatisticsWindow() override;

    // Seams for tests. Not owned; nullptr restores the default.
    void SetRunner(Runner runner);
    void SetSaveDialog(Toolkit::SaveDialog* dialog);
    void SetClock(const Toolkit::Clock* clock);
    void SetFile(Toolkit::TextFile* file);
    void SetInterval(std::chrono::milliseconds interval) { interval_ = interval; }
    // How each round traces (the main window's: each hop's network when the user chose it).
    void SetTraceOptions(const Pinger::TraceOptions& options) { traceOptions_ = options; }

    void Start();
    void Stop();
    void Save();
    bool Running() const { return running_; }
    const StatisticsModel& Model() const { return *model_; }
    // The table as « Sauvegarder » writes it.
    std::string TableText() const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    class Poster;

    void Sampled(const Pinger::RoundSample& sample);
    void Named(const Pinger::IpAddress& address, const std::string& name);
    void Networked(const Pinger::IpAddress& address, const Pinger::HopNetwork& network);
    void RoundStarted(std::int32_t round);
    void Ended(const Pinger::RoundsSummary& summary);
    void Refresh();
    void ShowState();
    RoundsRecord Record() const;
    std::string HeaderName() const;

    std::string target_;
    std::string targetName_;
    Runner runner_;
    std::chrono::milliseconds interval_ = Pinger::DefaultRoundInterval;
    Pinger::TraceOptions traceOptions_;
    Pinger::RoundStatistics statistics_;
    std::int32_t rounds_ = 0;  // asked for: 0 until stopped
    std::int32_t round_ = 0;   // the latest round started
    std::int32_t roundsEnded_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    std::chrono::system_clock::time_point started_;

    StatisticsModel* model_;
    QTableView* table_;
    QLabel* heading_;
    QLabel* status_;
    QLabel* legend_;
    QSpinBox* roundsBox_;
    QPushButton* start_;
    QPushButton* stop_;
    QPushButton* save_;
    QPushButton* close_;
    QTimer* refresh_;

    std::unique_ptr<Toolkit::SaveDialog> ownDialog_;
    Toolkit::SaveDialog* dialog_ = nullptr;
    Toolkit::SystemClock systemClock_;
    const Toolkit::Clock* clock_ = nullptr;
    Toolkit::TextFile* file_ = nullptr;
    std::shared_ptr<Poster> poster_;
    std::shared_ptr<Pinger::TraceStop> stopper_;
    Toolkit::BackgroundCalls calls_;
};

}  // namespace Pelorin
