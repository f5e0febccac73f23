/*
 * Builds a settings group whose two check boxes read and write the shared preferences directly. A
 * click stores the new value; one lambda copies the stored values into the boxes, once at
 * construction and again on the preferences' change signal. The last-checked text and the button
 * are set once and stay as they are.
 */
#include "app/UpdatesSectionPlaceholder.h"

#include "platform/system/Preferences.h"
#include "platform/system/SystemIcons.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

namespace tessaly {

UpdatesSectionPlaceholder::UpdatesSectionPlaceholder(QWidget* parent) : QGroupBox(tr("Updates"), parent) {
    Preferences& prefs = Preferences::shared();
    auto* checks = new QCheckBox(tr("Automatically check for updates"));
    checks->setToolTip(tr("Tessaly periodically checks its release feed for new versions in the background."));
    auto* downloads = new QCheckBox(tr("Automatically download updates"));
    downloads->setToolTip(tr("Download new versions silently so they're ready to install on next launch"));
    auto* lastChecked = new QLabel(tr("Never"));
    lastChecked->setForegroundRole(QPalette::PlaceholderText);
    auto* checkNow = new QPushButton(systemIcon(QStringLiteral("arrow.triangle.2.circlepath")), tr("Check for Updates Now"));
    checkNow->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    checkNow->setEnabled(false);

    auto* form = new QFormLayout(this);
    form->addRow(checks);
    form->addRow(downloads);
    form->addRow(tr("Last checked"), lastChecked);
    // Form rows count from 0, so row 2 is the last-checked row.
    form->itemAt(2, QFormLayout::FieldRole)->setAlignment(Qt::AlignRight);
    form->addRow(checkNow);

    auto show = [&prefs, checks, downloads] {
        checks->setChecked(prefs.boolValue(automaticallyChecksKey));
        downloads->setChecked(prefs.boolValue(automaticallyDownloadsKey));
        // The stored download choice stays as it is while checks are off.
        downloads->setEnabled(checks->isChecked());
    };
    // clicked is not emitted by setChecked(), so show() can fill the boxes without writing the
    // values back to the preferences.
    connect(checks, &QCheckBox::clicked, this, [&prefs](bool on) { prefs.setValue(automaticallyChecksKey, on); });
    connect(downloads, &QCheckBox::clicked, this, [&prefs](bool on) { prefs.setValue(automaticallyDownloadsKey, on); });
    // With this section as the context, the connection ends when it is destroyed, so the lambda
    // cannot run on deleted check boxes.
    connect(&prefs, &Preferences::changed, this, show);
    show();
}

}  // namespace tessaly
