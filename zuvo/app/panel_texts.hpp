#pragma once
// PanelTexts is every sentence and label of the panel that speaks of the
// machine zuvo keeps awake, one table per machine, so that all of one
// machine's words read together and none is left behind. The Mac's table is
// the panel's wording as it has always been; a Linux machine's says "this
// computer" and "the computer" where the Mac's says "this Mac" and "the Mac",
// and its password explanation speaks of polkit rather than of a sudo rule.
//
// The labels and the password explanation are translation keys of the
// contexts named beside them; the description's sentences are shown as they
// stand. Sentences are whole: whoever joins two puts the space between them.

#include "zuvo/app/status.hpp"

namespace zuvo::app {

struct PanelTexts {
  // Context "Panel".
  const char* keepAwake;     // the switch's label
  const char* rememberNote;  // under "Remember across logins"
  // Context "PasswordExplanation". "%1" in the text stands for the system
  // that asks for the password (platformName()).
  const char* explanationTitle;
  const char* explanationText;
  const char* explanationNote;
  // The description line, by phase.
  const char* noLid;            // "nolid"
  const char* awakeWithLid;     // "awake" with a lid, before the display's sentence
  const char* awakeWithoutLid;  // "awake" without one
  const char* starting;         // "starting"
  const char* openLid;          // "open", before how long
  const char* heat;             // "open", after how long
  const char* closedLid;        // "closed", before how long
  const char* offClosedMode;    // "off" in mode "closed"
  const char* offOpenMode;      // "off" in any other mode
};

const PanelTexts& panelTexts(Status::Machine machine);

}  // namespace zuvo::app
