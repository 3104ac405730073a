#include "window/statistics_window.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "probe/extension_text.h"
#include "probe/icmp_access.h"
#include "probe/limits.h"
#include "probe/pinger.h"
#include "probe/shown_text.h"
#include "probe/trace_stop.h"
#include "report/rounds_report.h"
#include "report/trace_reason.h"
#include "toolkit/atomic_text_file.h"
#include "toolkit/qt/qt_save_dialog.h"
#include "window/enter_presses.h"
#include "window/save_command.h"

namespace Pelorin {

namespace {

// The two marks of a loss, as the text table writes them, and their colours here.
const QColor LimitsColour(0xff, 0xdd, 0x88);  // amber: the router's own answers
const QColor PathColour(0xff, 0x99, 0x99);    // red: packets lost on the path
// Answers are gathered this long before the table is redrawn: a round's hops come within
// milliseconds of each other, and one redraw serves them all.
constexpr int RefreshMs = 50;

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

QString Ms(const std::optional<double>& ms) {
    return FromUtf8(MillisecondsText(ms));
}

}  // namespace

void StatisticsModel::Update(std::vector<Pinger::HopStatistics> hops) {
    double scale = 0;
    for (const auto& hop : hops) {
        scale = std::max(scale, hop.worst.value_or(0));
    }
    const bool rescaled = scale != scale_;
    scale_ = scale;
    const int before = static_cast<int>(hops_.size());
    const int after = static_cast<int>(hops.size());
    std::vector<bool> changed(static_cast<std::size_t>(std::min(before, after)), rescaled);
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const auto& a = hops_[i];
        const auto& b = hops[i];
        changed[i] = changed[i] || a.sent != b.sent || a.received != b.received ||
                     a.forwardedLoss != b.forwardedLoss || a.limitsAnswers != b.limitsAnswers ||
                     a.pathLossFromHere != b.pathLossFromHere ||
                     a.responders.size() != b.responders.size() ||
                     (!a.responders.empty() &&
                      (a.responders.front().name != b.responders.front().name ||
                       a.responders.front().extensions != b.responders.front().extensions ||
                       a.responders.front().network != b.responders.front().network));
    }
    if (after < before) {
        beginRemoveRows({}, after, before - 1);
        hops_.resize(static_cast<std::size_t>(after));
        endRemoveRows();
    }
    const auto shared = static_cast<std::size_t>(std::min(before, after));
    for (std::size_t i = 0; i < shared; ++i) {
        hops_[i] = std::move(hops[i]);
    }
    for (std::size_t i = 0; i < shared; ++i) {
        if (changed[i]) {
            const int row = static_cast<int>(i);
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        }
    }
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        for (int i = before; i < after; ++i) {
            hops_.push_back(std::move(hops[static_cast<std::size_t>(i)]));
        }
        endInsertRows();
    }
}

void StatisticsModel::Clear() {
    beginResetModel();
    hops_.clear();
    scale_ = 0;
    endResetModel();
}

int StatisticsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(hops_.size());
}

int StatisticsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString StatisticsModel::Cell(int row, int column) const {
    const Pinger::HopStatistics& hop = hops_[static_cast<std::size_t>(row)];
    const Pinger::Responder* main = hop.responders.empty() ? nullptr : &hop.responders.front();
    const bool probed = hop.sent > 0;
    switch (column) {
        case Hop:
            return QString::number(hop.hop);
        case Address:
            return main != nullptr ? FromUtf8(Pinger::AddressText(main->address)) : QString();
        case Name: {
            if (main == nullptr) {
                return {};
            }
            QString name = FromUtf8(main->name);
            // Every other responder after the main one, with its share.
            for (std::size_t i = 1; i < hop.responders.size(); ++i) {
                const auto& other = hop.responders[i];
                name += QStringLiteral("\u00a0; %1 %2")
                            .arg(FromUtf8(Pinger::AddressText(other.address)),
                                 FromUtf8("(" + std::to_string(std::lround(other.share * 100)) +
                                          "\u00a0%)"));
            }
            return name;
        }
        case Loss:
            return probed ? FromUtf8(LossText(hop.loss, hop.lossInterval)) +
                                (hop.limitsAnswers ? QStringLiteral(" *") : QString())
                          : QStringLiteral("-");
        case Forwarded:
            return probed ? FromUtf8(LossText(hop.forwardedLoss, hop.forwardedInterval)) +
                                (hop.pathLossFromHere ? QStringLiteral(" !") : QString())
                          : QStringLiteral("-");
        case Sent:
            return QString::number(hop.sent);
        case Received:
            return QString::number(hop.received);
        case Last:
            return Ms(hop.last);
        case Best:
            return Ms(hop.best);
        case Mean:
            return Ms(hop.mean);
        case Worst:
            return Ms(hop.worst);
        case Deviation:
            return Ms(hop.deviation);
        case Jitter:
            return Ms(hop.jitter);
        case Spread:
            return hop.mean ? QStringLiteral("meilleur %1 ms, moyen %2 ms, pire %3 ms")
                                  .arg(Ms(hop.best), Ms(hop.mean), Ms(hop.worst))
                            : QStringLiteral("aucune réponse");
        default:
            return {};
    }
}

QString StatisticsModel::RowText(int row) const {
    if (row < 0 || row >= rowCount()) {
        return {};
    }
    QStringList parts;
    for (int column = 0; column < ColumnCount; ++column) {
        const QString cell = data(index(row, column), Qt::AccessibleTextRole).toString();
        parts << headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() +
                     QStringLiteral("\u00a0: ") + (cell.isEmpty() ? QStringLiteral("aucun") : cell);
    }
    return parts.join(QStringLiteral(", "));
}

QVariant StatisticsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Pinger::HopStatistics& hop = hops_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return column == Spread ? QVariant() : QVariant(Cell(index.row(), column));
        case Qt::AccessibleTextRole:
        case Qt::ToolTipRole: {
            QString text = Cell(index.row(), column);
            if (column == Loss && hop.limitsAnswers) {
                text +=
                    QStringLiteral("\u00a0: ") + FromUtf8(std::string(Pinger::LimitsAnswersMark));
            }
            if (column == Forwarded && hop.pathLossFromHere) {
                text += QStringLiteral("\u00a0: ") + FromUtf8(std::string(Pinger::PathLossMark));
            }
            if (column == Loss && text.startsWith(QStringLiteral("-"))) {
                text = QStringLiteral("aucune sonde");
            }
            // After the address, what its router said of itself and its network: one per line
            // in the tooltip, after a comma for a screen reader.
            if (column == Address && !hop.responders.empty()) {
                const auto& main = hop.responders.front();
                const QString between =
                    role == Qt::ToolTipRole ? QStringLiteral("\n") : QStringLiteral(", ");
                for (const std::string& detail :
                     Pinger::DetailTexts(main.extensions, main.network)) {
                    text += between + FromUtf8(detail);
                }
            }
            return text;
        }
        case Qt::BackgroundRole:
            if (column == Loss && hop.limitsAnswers) {
                return LimitsColour;
            }
            if (column == Forwarded && hop.pathLossFromHere) {
                return PathColour;
            }
            return {};
        case Qt::ForegroundRole:
            // Dark text on the light marks, whatever the palette.
            if ((column == Loss && hop.limitsAnswers) ||
                (column == Forwarded && hop.pathLossFromHere)) {
                return QColor(Qt::black);
            }
            return {};
        case Qt::TextAlignmentRole:
            return column == Address || column == Name || column == Spread
                       ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                       : QVariant(Qt::AlignRight | Qt::AlignVCenter);
        case SpreadRole:
            if (column != Spread || !hop.mean) {
                return {};
            }
            return QVariantList{*hop.best, *hop.mean, *hop.worst, scale_};
        default:
            return {};
    }
}

QVariant StatisticsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return {};
    }
    if (section == Spread) {
        // Short on screen: the figures' columns take the room first, and the legend says more.
        return role == Qt::ToolTipRole ? QStringLiteral("Aller-retour (meilleur, moyen, pire)")
                                       : QStringLiteral("Aller-retour");
    }
    if (section >= 0 && section < static_cast<int>(RoundsColumns.size())) {
        return FromUtf8(std::string(RoundsColumns[static_cast<std::size_t>(section)]));
    }
    return {};
}

void SpreadDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    const QVariantList figures = index.data(StatisticsModel::SpreadRole).toList();
    if (figures.size() != 4 || figures[3].toDouble() <= 0) {
        return;
    }
    const double scale = figures[3].toDouble();
    const QRect area = option.rect.adjusted(6, 4, -6, -4);
    const auto x = [&](double ms) {
        return area.left() + static_cast<int>(std::lround(ms / scale * area.width()));
    };
    const int best = x(figures[0].toDouble());
    const int mean = x(figures[1].toDouble());
    const int worst = x(figures[2].toDouble());
    const int middle = area.center().y();
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QColor ink = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(ink, 1));
    painter->drawLine(best, middle, worst, middle);
    painter->drawLine(best, area.top() + 2, best, area.bottom() - 2);
    painter->drawLine(worst, area.top() + 2, worst, area.bottom() - 2);
    painter->fillRect(QRect(QPoint(std::min(best, mean), area.top()),
                            QPoint(std::max(mean, best + 1), area.bottom())),
                      option.palette.color(selected ? QPalette::HighlightedText : QPalette::Mid));
    painter->fillRect(QRect(mean - 1, area.top(), 3, area.height()), ink);
    painter->restore();
}

QSize SpreadDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(std::max(size.width(), 200));
    return size;
}

// Hands what the rounds' thread sees to the window's. Once the window is gone nothing is
// posted; the rounds end at the stop the window asked for.
class StatisticsWindow::Poster final : public Pinger::RoundsObserver {
  public:
    explicit Poster(StatisticsWindow& window) : window_(&window) {}
    void Detach() {
        const std::lock_guard lock(mutex_);
        window_ = nullptr;
    }
    void Sample(const Pinger::RoundSample& sample) override {
        Post([sample](StatisticsWindow& w) { w.Sampled(sample); });
    }
    void Named(const Pinger::IpAddress& address, const std::string& name) override {
        Post([address, name](StatisticsWindow& w) { w.Named(address, name); });
    }
    void Networked(const Pinger::IpAddress& address, const Pinger::HopNetwork& network) override {
        Post([address, network](StatisticsWindow& w) { w.Networked(address, network); });
    }
    void TargetNamed(const std::string& name) override {
        Post([name](StatisticsWindow& w) {
            w.targetName_ = name;
            w.ShowState();
        });
    }
    void RoundStarted(std::int32_t round) override {
        Post([round](StatisticsWindow& w) { w.RoundStarted(round); });
    }
    void RoundEnded(std::int32_t, Pinger::TraceEnd) override {
        Post([](StatisticsWindow& w) {
            ++w.roundsEnded_;
            w.ShowState();
        });
    }

  private:
    template <class F>
    void Post(F f) {
        const std::lock_guard lock(mutex_);
        if (window_ != nullptr) {
            QMetaObject::invokeMethod(
                window_, [w = window_, f]() { f(*w); }, Qt::QueuedConnection);
        }
    }
    std::mutex mutex_;
    StatisticsWindow* window_;
};

StatisticsWindow::StatisticsWindow(std::string target, QWidget* parent)
    : QWidget(parent, Qt::Window), target_(std::move(target)), calls_(*this) {
    setObjectName(QStringLiteral("Statistiques"));
    setWindowTitle(QStringLiteral("Statistiques - %1").arg(FromUtf8(Pinger::ShownText(target_))));
    setAttribute(Qt::WA_DeleteOnClose);
    SetRunner(nullptr);
    SetSaveDialog(nullptr);
    SetClock(nullptr);

    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("heading"));
    heading_->setTextFormat(Qt::PlainText);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextFormat(Qt::PlainText);

    auto* roundsLabel = new QLabel(QStringLiteral("&Tours\u00a0:"), this);
    roundsBox_ = new QSpinBox(this);
    roundsBox_->setObjectName(QStringLiteral("rounds"));
    roundsBox_->setRange(0, 100000);
    roundsBox_->setValue(0);
    roundsBox_->setSpecialValueText(QStringLiteral("sans fin"));
    roundsBox_->setAccessibleName(QStringLiteral("Nombre de tours"));
    roundsBox_->setAccessibleDescription(
        QStringLiteral("0\u00a0: des tours jusqu'à l'arrêt\u00a0; sinon ce nombre de tours"));
    roundsLabel->setBuddy(roundsBox_);

    start_ = new QPushButton(QStringLiteral("&Démarrer"), this);
    start_->setObjectName(QStringLiteral("start"));
    start_->setToolTip(QStringLiteral("Démarrer (F5)"));
    start_->setAccessibleName(QStringLiteral("Démarrer"));
    start_->setAccessibleDescription(QStringLiteral("Lance les tours vers la cible (F5)"));
    stop_ = new QPushButton(QStringLiteral("&Arrêter"), this);
    stop_->setObjectName(QStringLiteral("stop"));
    stop_->setToolTip(QStringLiteral("Arrêter (Échap)"));
    stop_->setAccessibleName(QStringLiteral("Arrêter"));
    stop_->setAccessibleDescription(
        QStringLiteral("Arrête les tours\u00a0; les chiffres restent (Échap)"));
    save_ = new QPushButton(QStringLiteral("&Sauvegarder"), this);
    save_->setObjectName(QStringLiteral("save"));
    save_->setToolTip(QStringLiteral("Sauvegarder (Ctrl+S)"));
    save_->setAccessibleName(QStringLiteral("Sauvegarder"));
    save_->setAccessibleDescription(QStringLiteral("Enregistre le tableau en texte (Ctrl+S)"));
    close_ = new QPushButton(QStringLiteral("&Fermer"), this);
    close_->setObjectName(QStringLiteral("close"));
    close_->setToolTip(QStringLiteral("Fermer (Ctrl+W)"));
    close_->setAccessibleName(QStringLiteral("Fermer"));
    close_->setAccessibleDescription(QStringLiteral("Ferme la fenêtre des statistiques (Ctrl+W)"));

    model_ = new StatisticsModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("table"));
    table_->setModel(model_);
    table_->setItemDelegateForColumn(StatisticsModel::Spread, new SpreadDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(StatisticsModel::Spread, QHeaderView::Stretch);
    table_->setAlternatingRowColors(true);
    table_->setAccessibleName(QStringLiteral("Statistiques par saut"));
    table_->setAccessibleDescription(
        QStringLiteral("Une ligne par saut\u00a0: perte, perte transmise, envoyés, reçus et temps "
                       "aller-retour en millisecondes"));
    table_->setWordWrap(false);

    legend_ = new QLabel(this);
    legend_->setObjectName(QStringLiteral("legend"));
    legend_->setTextFormat(Qt::RichText);
    legend_->setWordWrap(true);
    legend_->setText(
        QStringLiteral("<span style=\"background-color:%1;color:black\">&nbsp;*&nbsp;</span> %2"
                       "&nbsp;&nbsp;&nbsp; <span style=\"background-color:%3;color:black\">"
                       "&nbsp;!&nbsp;</span> %4<br>%5")
            .arg(LimitsColour.name(), FromUtf8(std::string(Pinger::LimitsAnswersMark)),
                 PathColour.name(), FromUtf8(std::string(Pinger::PathLossMark)),
                 QStringLiteral(
                     "Perte entre parenthèses\u00a0: l'intervalle de confiance à 95\u00a0%\u00a0; "
                     "perte transmise\u00a0: la plus petite perte de ce saut et des "
                     "suivants. Barre\u00a0: meilleur, moyen (bloc) et pire aller-retour, "
                     "à la même échelle pour tous les sauts.")));
    legend_->setAccessibleName(QStringLiteral("Légende"));
    legend_->setAccessibleDescription(
        FromUtf8("*\u00a0: " + std::string(Pinger::LimitsAnswersMark) +
                 ". !\u00a0: " + std::string(Pinger::PathLossMark) + "."));

    auto* controls = new QHBoxLayout;
    controls->addWidget(roundsLabel);
    controls->addWidget(roundsBox_);
    controls->addWidget(start_);
    controls->addWidget(stop_);
    controls->addStretch(1);
    controls->addWidget(save_);
    controls->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading_);
    layout->addLayout(controls);
    layout->addWidget(table_, 1);
    layout->addWidget(legend_);
    layout->addWidget(status_);
    setTabOrder(roundsBox_, start_);
    setTabOrder(start_, stop_);
    setTabOrder(stop_, table_);
    setTabOrder(table_, save_);
    setTabOrder(save_, close_);

    refresh_ = new QTimer(this);
    refresh_->setSingleShot(true);
    refresh_->setInterval(RefreshMs);
    connect(refresh_, &QTimer::timeout, this, [this]() { Refresh(); });
    connect(start_, &QPushButton::clicked, this, [this]() { Start(); });
    connect(stop_, &QPushButton::clicked, this, [this]() { Stop(); });
    connect(save_, &QPushButton::clicked, this, [this]() { Save(); });
    connect(close_, &QPushButton::clicked, this, [this]() { close(); });
    const auto key = [this](const QKeySequence& keys, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    key(QKeySequence(Qt::Key_F5), [this]() { Start(); });
    key(QKeySequence(Qt::Key_Escape), [this]() { Stop(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_S), [this]() { Save(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_W), [this]() { close(); });
    // A screen reader hears the current row whole.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                table_->setAccessibleDescription(model_->RowText(current.row()));
            });

    Pelorin::PressButtonsOnEnter(*this);

    resize(1100, 480);
    // The arrows move through the hops at once, and a screen reader starts on the table.
    table_->setFocus(Qt::OtherFocusReason);
    ShowState();
}

StatisticsWindow::~StatisticsWindow() {
    if (stopper_) {
        stopper_->Request();
    }
    if (poster_) {
        poster_->Detach();
    }
}

void StatisticsWindow::SetRunner(Runner runner) {
    runner_ = runner ? std::move(runner)
                     : Runner([](const std::string& target, const Pinger::RoundsOptions& options,
                                 Pinger::RoundsObserver& observer, Pinger::TraceStop* stop) {
                           return Pinger::TraceRounds(Pinger::ResolveTarget(target), options,
                                                      observer, stop);
                       });
}

void StatisticsWindow::SetSaveDialog(Toolkit::SaveDialog* dialog) {
    if (dialog == nullptr) {
        if (!ownDialog_) {
            ownDialog_ = std::make_unique<Toolkit::QtSaveDialog>(this);
        }
        dialog = ownDialog_.get();
    }
    dialog_ = dialog;
}

void StatisticsWindow::SetClock(const Toolkit::Clock* clock) {
    clock_ = clock != nullptr ? clock : &systemClock_;
}

void StatisticsWindow::SetFile(Toolkit::TextFile* file) {
    file_ = file;
}

void StatisticsWindow::Start() {
    if (running_) {
        return;
    }
    running_ = true;
    stopping_ = false;
    rounds_ = roundsBox_->value();
    round_ = 0;
    roundsEnded_ = 0;
    statistics_ = Pinger::RoundStatistics();
    model_->Clear();
    started_ = clock_->Now();
    if (poster_) {
        poster_->Detach();
    }
    poster_ = std::make_shared<Poster>(*this);
    stopper_ = std::make_shared<Pinger::TraceStop>();
    Pinger::RoundsOptions options;
    options.trace = traceOptions_;
    options.rounds = rounds_;
    options.interval = interval_;
    calls_.Start(
        [runner = runner_, target = target_, options, poster = poster_, stop = stopper_]() {
            return std::make_shared<Pinger::RoundsSummary>(
                runner(target, options, *poster, stop.get()));
        },
        [this](const std::shared_ptr<Pinger::RoundsSummary>& summary) {
            if (summary) {
                Ended(*summary);
            } else {
                Ended(Pinger::RoundsSummary{});
            }
        });
    ShowState();
}

void StatisticsWindow::Stop() {
    if (!running_ || stopping_) {
        return;
    }
    stopping_ = true;
    stopper_->Request();
    ShowState();
}

void StatisticsWindow::Sampled(const Pinger::RoundSample& sample) {
    if (stopping_) {
        return;  // the figures stay those of the moment of the stop
    }
    statistics_.Add(sample);
    if (!refresh_->isActive()) {
        refresh_->start();
    }
}

void StatisticsWindow::Named(const Pinger::IpAddress& address, const std::string& name) {
    statistics_.Named(address, name);
    if (!refresh_->isActive()) {
        refresh_->start();
    }
}

void StatisticsWindow::Networked(const Pinger::IpAddress& address,
                                 const Pinger::HopNetwork& network) {
    statistics_.Networked(address, network);
    if (!refresh_->isActive()) {
        refresh_->start();
    }
}

void StatisticsWindow::RoundStarted(std::int32_t round) {
    round_ = round;
    ShowState();
}

void StatisticsWindow::Ended(const Pinger::RoundsSummary& summary) {
    running_ = false;
    stopping_ = false;
    Refresh();
    ShowState();
    // Why nothing was probed, where nothing was.
    QString why;
    if (!summary.icmpRefusal.empty()) {
        why = FromUtf8(Pinger::IcmpPermissionHint(summary.icmpRefusal));
    } else if (summary.roundsEnded == 0 && summary.end != Pinger::TraceEnd::Stopped &&
               model_->rowCount() == 0) {
        why = FromUtf8("la cible \u00ab\u00a0" + Pinger::ShownText(target_) +
                       "\u00a0\u00bb ne se résout en aucune adresse");
    }
    if (!why.isEmpty()) {
        why = why.trimmed();
        status_->setText(why);
        status_->setAccessibleName(why);
    }
}

void StatisticsWindow::Refresh() {
    refresh_->stop();
    model_->Update(statistics_.Hops());
}

void StatisticsWindow::ShowState() {
    QString heading = QStringLiteral("Cible\u00a0: %1").arg(FromUtf8(Pinger::ShownText(target_)));
    if (!targetName_.empty()) {
        heading += QStringLiteral(" (%1)").arg(FromUtf8(targetName_));
    }
    heading_->setText(heading);
    heading_->setAccessibleName(heading);
    QString status;
    if (running_) {
        status = rounds_ > 0 ? QStringLiteral("Tour %1 sur %2").arg(round_).arg(rounds_)
                             : QStringLiteral("Tour %1, jusqu'à l'arrêt (Échap)").arg(round_);
        if (stopping_) {
            status = QStringLiteral("Arrêt en cours");
        }
    } else if (round_ > 0) {
        status = QStringLiteral("%1 tours terminés").arg(roundsEnded_);
    } else {
        status = QStringLiteral("Prêt\u00a0: F5 lance les tours");
    }
    status_->setText(status);
    status_->setAccessibleName(status);
    start_->setEnabled(!running_);
    roundsBox_->setEnabled(!running_);
    stop_->setEnabled(running_ && !stopping_);
    save_->setEnabled(!running_ && model_->rowCount() > 0);
}

RoundsRecord StatisticsWindow::Record() const {
    RoundsRecord record;
    record.target = target_;
    record.name = targetName_;
    record.started = started_;
    record.options.trace = traceOptions_;
    record.options.rounds = rounds_;
    record.options.interval = interval_;
    record.roundsEnded = roundsEnded_;
    record.hops = model_->Hops();
    return record;
}

std::string StatisticsWindow::HeaderName() const {
    return targetName_.empty() ? Pinger::ShownText(target_) : targetName_;
}

std::string StatisticsWindow::TableText() const {
    return RoundsText(Record(), HeaderName());
}

void StatisticsWindow::Save() {
    if (!save_->isEnabled()) {
        return;
    }
    Toolkit::AtomicTextFile own;
    Toolkit::TextFile& file = file_ != nullptr ? *file_ : own;
    const auto message = SaveLines(*dialog_, file, ProposedReportName(target_, "statistiques-de-"),
                                   [this]() { return RoundsLines(Record(), HeaderName()); });
    if (message) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Pelorin"),
                                    FromUtf8(*message), QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

void StatisticsWindow::closeEvent(QCloseEvent* event) {
    if (stopper_) {
        stopper_->Request();
    }
    if (poster_) {
        poster_->Detach();
    }
    event->accept();
}

}  // namespace Pelorin
