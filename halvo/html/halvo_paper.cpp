/*
 * Turns a choice of paper into a Qt page size, asking the default printer first and the system's
 * locale second when the choice is left to the system.
 */
#include "halvo/html/halvo_paper.hpp"

#include <QPrinterInfo>

#include <algorithm>
#include <array>

namespace {

QPageSize systemPageSize() {
  const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
  if (!printer.isNull()) {
    const QPageSize size = printer.defaultPageSize();
    // A printer that names no valid paper counts as no printer, and the locale decides.
    if (size.isValid()) return size;
  }
  return QPageSize(paperOfTerritory(QLocale::system().territory()));
}

}  // namespace

QPageSize::PageSizeId paperOfTerritory(QLocale::Territory territory) {
  static constexpr std::array letter = {
      QLocale::UnitedStates, QLocale::Canada,     QLocale::Mexico,          QLocale::Chile,
      QLocale::Colombia,     QLocale::CostaRica,  QLocale::DominicanRepublic, QLocale::ElSalvador,
      QLocale::Guatemala,    QLocale::Nicaragua,  QLocale::Panama,          QLocale::Philippines,
      QLocale::PuertoRico,   QLocale::Venezuela,
  };
  // A territory that is not listed, AnyTerritory included, gets A4, so the search cannot fail.
  return std::ranges::find(letter, territory) != letter.end() ? QPageSize::Letter : QPageSize::A4;
}

QPageSize pageSize(HalvoPaper paper) {
  switch (paper) {
    case HalvoPaper::A4:
      return QPageSize(QPageSize::A4);
    case HalvoPaper::Letter:
      return QPageSize(QPageSize::Letter);
    case HalvoPaper::System:
      break;
  }
  return systemPageSize();
}
