/*
 * Installs OsxStyle for the whole application, which takes ownership of it.
 */
#include "gui/suSetLatestPlatformFmxStyleUnit.h"

#include "gui/OsxStyle.h"

#include <QApplication>

void SetLatestPlatformFmxStyle()
{
    QApplication::setStyle(new OsxStyle);
}
