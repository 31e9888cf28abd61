/*
 * Lays out the icon, a line of version text and an OK button in one row; a click on OK closes the
 * dialog as accepted. The dialog owns the widgets as their parent.
 */
#include "console/about_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/artwork.h"

namespace tarvo {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Vorn for Zell Information"));
    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap::fromImage(DrawIconImage(32)));
    auto* text = new QLabel(QStringLiteral("Vorn for Zell Version 0.2"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(text, 1);
    row->addWidget(ok, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    // Holds the dialog at the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace tarvo
