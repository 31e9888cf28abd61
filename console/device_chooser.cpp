/*
 * Shows the devices' labels in a modal list and turns the chosen label back into a device path
 * through its position.
 */
#include "console/device_chooser.h"

#include <QInputDialog>
#include <QStringList>
#include <QWidget>

#include "update/device_choice.h"

namespace tarvo {

std::optional<std::string> ChooseDeviceDialog(QWidget* owner,
                                              const std::vector<ReachableDevice>& devices) {
    QStringList items;
    for (const ReachableDevice& device : devices)
        items << QString::fromStdString(DeviceLabel(device));
    bool ok = false;
    const QString chosen = QInputDialog::getItem(
        owner, owner ? owner->windowTitle() : QString(),
        QStringLiteral("Several devices are attached. Update which one?"), items, 0, false, &ok);
    const auto index = items.indexOf(chosen);
    // On cancel getItem still returns the preselected label, so ok must be tested as well.
    if (!ok || index < 0)
        return std::nullopt;
    return devices[static_cast<std::size_t>(index)].path;
}

}  // namespace tarvo
