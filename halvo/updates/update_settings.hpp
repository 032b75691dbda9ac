#pragma once
// The user's choices about updates, kept by the updater in a small INI file of
// its own (the app's other settings never see it). A value never chosen reads
// as the default the updater was given.

#include <QSettings>
#include <QString>

class UpdateSettings {
 public:
  UpdateSettings(const QString& file, bool automaticByDefault);

  bool automaticChecks() const;
  void setAutomaticChecks(bool on);
  bool automaticDownloads() const;
  void setAutomaticDownloads(bool on);

 private:
  mutable QSettings store_;
  bool automaticByDefault_;
};
