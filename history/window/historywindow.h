#ifndef LUMOMATH_HISTORYWINDOW_H
#define LUMOMATH_HISTORYWINDOW_H

#include "history/historystore.h"

#include <QDialog>
#include <QHash>
#include <QIcon>

namespace Ui {
class HistoryWindow;
}

// Lists the recognition history, newest first, with a search over the LaTeX and the text. A row
// copies its LaTeX or goes back into the recognition panel; rows can be deleted, and the whole
// history cleared after a confirmation.
class HistoryWindow : public QDialog
{
    Q_OBJECT

public:
    explicit HistoryWindow(HistoryStore *store, QWidget *parent = nullptr);
    ~HistoryWindow() override;

public slots:
    // Reads the list again, keeping the search (after a recognition added an entry).
    void refresh();

signals:
    void loadRequested(const HistoryStore::Entry &entry);

private slots:
    void on_copyButton_clicked();
    void on_loadButton_clicked();
    void on_deleteButton_clicked();
    void on_clearButton_clicked();
    void on_entryTable_cellDoubleClicked(int row, int column);
    void updateButtons();

private:
    QList<qint64> selectedIds() const;
    qint64 currentId() const;

    Ui::HistoryWindow *ui;
    HistoryStore *store;
    QHash<qint64, QIcon> thumbnails; // decoded once per entry, not at every keystroke of a search
};

#endif
