// The window's log pane: coloured lines, plain or bold, kept in a model of its own that the view
// paints at its own pace, so a worker thread waiting for its line to be applied waits only for the
// model's append. The user can select lines and copy them.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QTimer>
#include <vector>

class TLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Beyond kTrimAbove lines, the oldest go until kTrimTo remain.
    static constexpr int kTrimAbove = 1300;
    static constexpr int kTrimTo = 1000;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // color: 0xBBGGRR as the log texts carry it; style 0 plain, 1 bold, any other: the style of
    // the line before it.
    void AddLine(const QString& text, int color, int style);
    void Clear();

    QString Text(int row) const { return lines_[size_t(row)].text; }
    bool Bold(int row) const { return lines_[size_t(row)].bold; }
    QColor Color(int row) const { return lines_[size_t(row)].color; }

private:
    struct Line {
        QString text;
        QColor color;
        bool bold = false;
    };
    std::vector<Line> lines_;
};

class TLogPane : public QListView {
    Q_OBJECT
public:
    explicit TLogPane(QWidget* parent = nullptr);

    TLogModel& Lines() { return model_; }
    void AddLine(const QString& text, int color, int style);
    void Clear();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CopySelection();

    TLogModel model_;
    QTimer scrollTimer_; // brings the last line into view, at most every 50 ms
};
