#pragma once
// Test support: an app on a Desktop as a screen reader finds it, over the
// desktop's accessibility bus (AT-SPI, which Desktop::startAccessibility
// starts): every control of each of its windows, with its role, its name (a
// button's or a check box's text, a label's), where it is on the screen and
// whether it is checked and enabled. So a test finds "Check for Updates…" or
// a dialog's sentence by what it says, and clicks where it is. Header only.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "zuvo/app/testing/desktop.hpp"

namespace zuvo::testing {

// An object on the accessibility bus: the bus name of its app and its path.
struct AccessibleRef {
  QString service;
  QDBusObjectPath path;
};

inline QDBusArgument& operator<<(QDBusArgument& arg, const AccessibleRef& ref) {
  arg.beginStructure();
  arg << ref.service << ref.path;
  arg.endStructure();
  return arg;
}

inline const QDBusArgument& operator>>(const QDBusArgument& arg, AccessibleRef& ref) {
  arg.beginStructure();
  arg >> ref.service >> ref.path;
  arg.endStructure();
  return arg;
}

}  // namespace zuvo::testing

Q_DECLARE_METATYPE(zuvo::testing::AccessibleRef)

namespace zuvo::testing {

// One control as a screen reader reads it.
struct Control {
  QString role;  // AT-SPI's role name: "push button", "check box", "label", "dialog"…
  QString name;
  QRect place;   // on the screen
  quint32 states = 0;  // the first word of AT-SPI's state set

  bool checked() const { return states & (1u << kChecked); }
  bool enabled() const { return states & (1u << kSensitive); }
  bool showing() const { return states & (1u << kShowing); }
  QPoint centre() const { return place.center(); }

 private:
  // Bits of AT-SPI's state set (AtspiStateType).
  static constexpr int kChecked = 4, kSensitive = 24, kShowing = 25;
};

class ScreenReader {
 public:
  // Reads the app (or apps) of that name, such as "zuvo".
  ScreenReader(Desktop& desktop, QString app) : desktop_(desktop), app_(std::move(app)) {
    qDBusRegisterMetaType<AccessibleRef>();
    qDBusRegisterMetaType<QList<AccessibleRef>>();
  }

  // Every control of the app, depth first.
  std::vector<Control> controls() {
    std::vector<Control> all;
    QDBusConnection bus = desktop_.accessibilityBus();
    if (!bus.isConnected()) return all;
    for (const AccessibleRef& app : children(bus, {kRegistry, QDBusObjectPath(kRoot)}))
      if (nameOf(bus, app) == app_) read(bus, app, all, 0);
    return all;
  }

  // The first control showing on the screen with `role` whose name `matches`,
  // once there is one.
  std::optional<Control> find(const QString& role, const std::function<bool(const QString&)>& matches,
                              halvo::Duration patience = kPatience) {
    std::optional<Control> found;
    eventually(
        [&] {
          for (const Control& c : controls())
            if (c.role == role && c.showing() && !c.place.isEmpty() && matches(c.name)) {
              found = c;
              return true;
            }
          return false;
        },
        patience);
    return found;
  }
  std::optional<Control> find(const QString& role, const QString& name, halvo::Duration patience = kPatience) {
    return find(role, [&](const QString& n) { return n == name; }, patience);
  }
  // Once the control is there and `holds` holds for it.
  std::optional<Control> findWhen(const QString& role, const QString& name,
                                  const std::function<bool(const Control&)>& holds) {
    std::optional<Control> found;
    eventually([&] {
      found = find(role, name, std::chrono::milliseconds(0));
      return found && holds(*found);
    });
    return found;
  }

  // The names of the labels showing: what a dialog says.
  QStringList labels() {
    QStringList out;
    for (const Control& c : controls())
      if (c.role == QLatin1String("label") && c.showing() && !c.name.isEmpty()) out << c.name;
    return out;
  }

 private:
  static constexpr const char* kRegistry = "org.a11y.atspi.Registry";
  static constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
  static constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
  // Deeper than any window of the app's.
  static constexpr int kDeepest = 24;

  static QDBusMessage call(const QDBusConnection& bus, const AccessibleRef& ref, const char* interface,
                           const char* method, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(ref.service, ref.path.path(), QLatin1String(interface),
                                                    QLatin1String(method));
    m.setArguments(args);
    return bus.call(m, QDBus::Block, 2000);
  }

  static QList<AccessibleRef> children(const QDBusConnection& bus, const AccessibleRef& ref) {
    const QDBusMessage reply = call(bus, ref, kAccessible, "GetChildren");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return qdbus_cast<QList<AccessibleRef>>(reply.arguments().front());
  }

  static std::optional<QString> nameOf(const QDBusConnection& bus, const AccessibleRef& ref) {
    const QDBusMessage name = call(bus, ref, "org.freedesktop.DBus.Properties", "Get",
                                   {QString::fromLatin1(kAccessible), QStringLiteral("Name")});
    if (name.type() != QDBusMessage::ReplyMessage || name.arguments().isEmpty()) return std::nullopt;
    return name.arguments().front().value<QDBusVariant>().variant().toString();
  }

  static void read(const QDBusConnection& bus, const AccessibleRef& ref, std::vector<Control>& into, int depth) {
    if (depth > kDeepest) return;
    Control c;
    const std::optional<QString> name = nameOf(bus, ref);
    if (!name) return;
    c.name = *name;
    const QDBusMessage role = call(bus, ref, kAccessible, "GetRoleName");
    if (!role.arguments().isEmpty()) c.role = role.arguments().front().toString();
    const QDBusMessage extents = call(bus, ref, "org.a11y.atspi.Component", "GetExtents", {QVariant::fromValue(0u)});
    if (extents.type() == QDBusMessage::ReplyMessage && !extents.arguments().isEmpty()) {
      const QDBusArgument arg = extents.arguments().front().value<QDBusArgument>();
      int x = 0, y = 0, w = 0, h = 0;
      arg.beginStructure();
      arg >> x >> y >> w >> h;
      arg.endStructure();
      c.place = QRect(x, y, w, h);
    }
    const QDBusMessage states = call(bus, ref, kAccessible, "GetState");
    if (!states.arguments().isEmpty()) {
      const auto words = qdbus_cast<QList<uint>>(states.arguments().front());
      if (!words.isEmpty()) c.states = words.front();
    }
    into.push_back(c);
    for (const AccessibleRef& child : children(bus, ref)) read(bus, child, into, depth + 1);
  }

  Desktop& desktop_;
  QString app_;
};

}  // namespace zuvo::testing
