#include <QFile>

#include "halvo/client/installation.hpp"
#include "halvo/client/single_copy.hpp"
#include "zuvo/app/cli/app_connection.hpp"

namespace zuvo::cli {

AppPlace AppPlace::ofThisProgram() {
  // The app's own single-copy key: its installation's start path.
  const QString socket = HalvoSingleCopy::socketPath(HalvoSingleCopy::reopenNotification());
  return {QFile::encodeName(socket).toStdString(),
          QFile::encodeName(HalvoInstallation::ofThisProgram().startPath()).toStdString()};
}

}  // namespace zuvo::cli
