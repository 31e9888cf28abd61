// The open-file dialog as a replaceable step: a dialog asks its FileChooser
// for paths, which is the platform's file dialog unless a test put another
// in its place.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace tarvo {

// What the open-file dialog asks for. Only existing files can be chosen.
struct FileRequest {
    QString title;
    QStringList nameFilters;  // "Image(*.bmp *.BMP)", "All File(*)"
    QString defaultSuffix;
    bool multiple = false;  // several files at once
};

// Returns the chosen paths in the order the user gave them; empty when the
// user cancels.
using FileChooser = std::function<QStringList(QWidget* parent, const FileRequest& request)>;

// The platform's open-file dialog, modal over parent.
QStringList ChooseWithFileDialog(QWidget* parent, const FileRequest& request);

}  // namespace tarvo
