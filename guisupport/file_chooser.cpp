/*
 * Runs Qt's file dialog modally with the request's settings and turns a cancel into an empty list,
 * which FileListDialog::OnAddFiles takes as nothing to add.
 */
#include "guisupport/file_chooser.h"

#include <QFileDialog>

namespace tarvo {

QStringList ChooseWithFileDialog(QWidget* parent, const FileRequest& request) {
    QFileDialog dialog(parent, request.title);
    dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setNameFilters(request.nameFilters);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

}  // namespace tarvo
