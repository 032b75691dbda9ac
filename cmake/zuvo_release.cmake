# The self-updating release (scripts/release): the runtime installation into a
# folder of its own, plus the program that writes the menu's desktop entry for
# wherever the user installs the release (scripts/install-user runs it from
# the release itself). That program is in the component SelfUpdating alone,
# which no plain install and no package includes.
install(TARGETS zuvo-desktop-entry RUNTIME DESTINATION libexec/zuvo COMPONENT SelfUpdating EXCLUDE_FROM_ALL)
set_target_properties(zuvo-desktop-entry PROPERTIES INSTALL_RPATH "$ORIGIN/../../${CMAKE_INSTALL_LIBDIR}")
