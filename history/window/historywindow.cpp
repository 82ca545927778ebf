/*
 * Fills a table from a history store and lets the user search, copy, reload, delete and clear its
 * entries. The search text drives refresh, which rebuilds the rows and stores the entry id in the
 * time cell of each. The button slots go back from the selected rows to those ids and ask the
 * store again, so the table holds no entry data of its own beyond what it displays. Deleting and
 * clearing change the store first and then refresh, which also brings the button states up to
 * date.
 */
#include "history/window/historywindow.h"
#include "ui_historywindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPixmap>

namespace {

// The values are the table's column indexes, 0 to 2, so their order must match the columns of the
// form.
enum Column
{
    TimeColumn,
    PictureColumn,
    LatexColumn
};
constexpr int kIdRole = Qt::UserRole;
// A reading the service doubted: its formula cell is tinted and says so in its tool tip.
const QColor kDoubtfulBackground(0xff, 0xf4, 0xe0);
const QColor kDoubtfulText(0xa1, 0x5c, 0x00);

// A tool tip that shows `text` exactly as it is: Qt reads a tool tip that looks like markup as rich
// text, so the text goes escaped inside a paragraph that keeps its spaces and line breaks.
QString plainToolTip(const QString &text)
{
    // A "%1" inside the text survives, because arg runs once and does not scan what it has
    // inserted.
    return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped());
}

} // namespace

HistoryWindow::HistoryWindow(HistoryStore *store, QWidget *parent)
    : QDialog(parent), ui(new Ui::HistoryWindow), store(store)
{
    // setupUi also connects the slots named on_object_signal by object name, so renaming a widget
    // or such a slot breaks the link without a compile error.
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    ui->entryTable->horizontalHeader()->setSectionResizeMode(TimeColumn, QHeaderView::ResizeToContents);
    ui->entryTable->horizontalHeader()->setSectionResizeMode(PictureColumn, QHeaderView::ResizeToContents);
    // The rows follow the icon size: icons 40 pixels high give rows of 48.
    ui->entryTable->verticalHeader()->setDefaultSectionSize(ui->entryTable->iconSize().height() + 8);
    connect(ui->searchEdit, &QLineEdit::textChanged, this, &HistoryWindow::refresh);
    connect(ui->entryTable, &QTableWidget::itemSelectionChanged, this, &HistoryWindow::updateButtons);
    refresh();
}

HistoryWindow::~HistoryWindow()
{
    delete ui;
}

void HistoryWindow::refresh()
{
    const QList<HistoryStore::Entry> entries = store->entries(ui->searchEdit->text());
    QTableWidget *table = ui->entryTable;
    // The rows are about to stand for other entries: a kept selection would delete the wrong ones.
    table->clearSelection();
    // Deletes the cell items but keeps the column headers.
    table->clearContents();
    table->setRowCount(entries.size());
    for (int row = 0; row < entries.size(); ++row) {
        const HistoryStore::Entry &e = entries.at(row);
        auto *time =
            new QTableWidgetItem(e.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        // selectedIds reads the id back from this column under the same role.
        time->setData(kIdRole, e.id);
        table->setItem(row, TimeColumn, time);
        auto *picture = new QTableWidgetItem;
        // A picture that fails to decode is cached as an empty icon, so it is not tried again at
        // the next refresh.
        auto cached = thumbnails.find(e.id);
        if (cached == thumbnails.end()) {
            QPixmap thumbnail;
            thumbnail.loadFromData(e.thumbnailPng, "PNG");
            cached = thumbnails.insert(e.id, thumbnail.isNull() ? QIcon() : QIcon(thumbnail));
        }
        picture->setIcon(*cached);
        table->setItem(row, PictureColumn, picture);
        const QString latex = e.latex.isEmpty() ? e.text : e.latex;
        // The cell shows one line, so "a", a line break and "b" become "a b"; the tool tip keeps
        // the line breaks.
        auto *formula = new QTableWidgetItem(latex.simplified());
        formula->setToolTip(plainToolTip(latex)); // the service's text, never read as markup
        if (e.isDoubtful()) {
            formula->setBackground(kDoubtfulBackground);
            formula->setForeground(kDoubtfulText);
            formula->setToolTip(plainToolTip(tr("识别结果可能有误，请核对") + QLatin1Char('\n') + latex));
        }
        table->setItem(row, LatexColumn, formula);
    }
    // What the list shows, under the search as typed.
    ui->countLabel->setText(store->isOpen() ? tr("共 %1 条").arg(entries.size()) : store->errorText());
    // Called directly because the selection signal stays silent when nothing was selected, and the
    // clear button depends on the store's count as well.
    updateButtons();
}

void HistoryWindow::updateButtons()
{
    const bool oneRow = currentId() != 0 && selectedIds().size() == 1;
    ui->copyButton->setEnabled(oneRow);
    ui->loadButton->setEnabled(oneRow);
    ui->deleteButton->setEnabled(!selectedIds().isEmpty());
    // Counts the whole store, not the rows found: a search without hits leaves clearing possible.
    ui->clearButton->setEnabled(store->isOpen() && store->count() > 0);
}

QList<qint64> HistoryWindow::selectedIds() const
{
    QList<qint64> ids;
    // selectedRows gives one index per fully selected row, so an entry is not listed once for each
    // of its cells.
    for (const QModelIndex &index : ui->entryTable->selectionModel()->selectedRows(TimeColumn))
        ids.append(index.data(kIdRole).toLongLong());
    return ids;
}

// Returns 0 for no selection and for several rows alike; the callers treat 0 as no entry.
qint64 HistoryWindow::currentId() const
{
    const QList<qint64> ids = selectedIds();
    return ids.size() == 1 ? ids.first() : 0;
}

void HistoryWindow::on_copyButton_clicked()
{
    const HistoryStore::Entry e = store->entry(currentId());
    if (e.id != 0)
        QGuiApplication::clipboard()->setText(e.latex.isEmpty() ? e.text : e.latex);
}

void HistoryWindow::on_loadButton_clicked()
{
    const HistoryStore::Entry e = store->entry(currentId());
    if (e.id != 0)
        emit loadRequested(e);
}

void HistoryWindow::on_entryTable_cellDoubleClicked(int row, int)
{
    // The load slot works from the selection, so the clicked row has to be selected first.
    ui->entryTable->selectRow(row);
    on_loadButton_clicked();
}

void HistoryWindow::on_deleteButton_clicked()
{
    // The loop runs over a copied list of ids, and the table is rebuilt once after the last
    // removal.
    for (qint64 id : selectedIds())
        store->remove(id);
    refresh();
}

void HistoryWindow::on_clearButton_clicked()
{
    QMessageBox confirm(QMessageBox::Question, tr("清空历史"),
                        tr("确定要删除全部 %1 条识别历史吗？此操作无法撤销。").arg(store->count()),
                        QMessageBox::Yes | QMessageBox::No, this);
    // Return falls on No, and closing the box or pressing Escape also ends without Yes, so the
    // history stays.
    confirm.setDefaultButton(QMessageBox::No);
    if (confirm.exec() != QMessageBox::Yes)
        return;
    store->clear();
    refresh();
}
