/*
 * Offers the last recognised formula for copying in several forms. The result box's context menu
 * lists the forms, and choosing one copies it and remembers it in lastCopyForm. The window
 * shortcut then repeats that choice on whatever lastFormula holds at that moment, without changing
 * the remembered form.
 */
#include "mainwindow/mainwindow.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>

namespace {

QString formLabel(FormulaCopy::Form form)
{
    switch (form) {
    case FormulaCopy::Latex:
        return MainWindow::tr("复制 LaTeX");
    case FormulaCopy::InlineMath:
        return MainWindow::tr("复制为 $…$");
    case FormulaCopy::DisplayMath:
        return MainWindow::tr("复制为 $$…$$");
    case FormulaCopy::BracketDisplay:
        return MainWindow::tr("复制为 \\[…\\]");
    case FormulaCopy::MathML:
        return MainWindow::tr("复制 MathML");
    }
    return QString();
}

} // namespace

void MainWindow::setupCopyForms()
{
    ui->editMarkdown->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->editMarkdown, &QWidget::customContextMenuRequested, this, &MainWindow::showResultMenu);

    auto *copyAgain = new QAction(tr("按上次的形式复制公式"), this);
    copyAgain->setObjectName(QStringLiteral("copyFormulaAction"));
    copyAgain->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    copyAgain->setShortcutContext(Qt::WindowShortcut);
    addAction(copyAgain);
    connect(copyAgain, &QAction::triggered, this, &MainWindow::copyFormulaInLastForm);
}

// The copy forms of the last formula first, then the text box's own entries.
void MainWindow::showResultMenu(const QPoint &pos)
{
    QMenu *menu = ui->editMarkdown->createStandardContextMenu(pos);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // On an empty menu value(0) gives null, and inserting before null appends, so the entries
    // still appear.
    QAction *first = menu->actions().value(0);
    for (FormulaCopy::Form form : FormulaCopy::kForms) {
        auto *action = new QAction(formLabel(form), menu);
        // Forms this result lacks stay visible but greyed out.
        action->setEnabled(lastFormula.isAvailable(form));
        connect(action, &QAction::triggered, this, [this, form] { copyFormula(form); });
        menu->insertAction(first, action);
    }
    menu->insertSeparator(first);
    // popup() returns at once, so the menu must outlive this call and deletes itself on closing.
    // The position arrives in viewport coordinates, hence the mapping through the viewport.
    menu->popup(ui->editMarkdown->viewport()->mapToGlobal(pos));
}

void MainWindow::copyFormula(FormulaCopy::Form form)
{
    // Checked before the form is stored, so an unavailable form never replaces the remembered one.
    if (!lastFormula.isAvailable(form))
        return;
    lastCopyForm = form;
    QGuiApplication::clipboard()->setText(lastFormula.text(form), QClipboard::Clipboard);
}

// Ctrl+Shift+C: the form last chosen from the menu; with no MathML in this result, the LaTeX.
void MainWindow::copyFormulaInLastForm()
{
    // The fallback leaves lastCopyForm alone: after MathML was chosen, a result without it copies
    // LaTeX, and a later one with it copies MathML again. With neither available the clipboard
    // keeps its content.
    if (lastFormula.isAvailable(lastCopyForm))
        QGuiApplication::clipboard()->setText(lastFormula.text(lastCopyForm), QClipboard::Clipboard);
    else if (lastFormula.isAvailable(FormulaCopy::Latex))
        QGuiApplication::clipboard()->setText(lastFormula.text(FormulaCopy::Latex), QClipboard::Clipboard);
}
