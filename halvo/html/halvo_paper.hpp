#pragma once
// Paper sizes a PDF can be paginated on.

#include <QLocale>
#include <QPageSize>

// The system's paper, A4 (595.28 × 841.89 points) or Letter (612 × 792 points).
enum class HalvoPaper { System, A4, Letter };

// The page size of a paper. System is the default printer's paper when there
// is a printer, else the paper usual where the system's locale is.
QPageSize pageSize(HalvoPaper paper);

// The paper usual in a territory: Letter in the Americas that use it and in the
// Philippines, A4 everywhere else.
QPageSize::PageSizeId paperOfTerritory(QLocale::Territory territory);
