// The app's panel: the switch that keeps the machine awake, how it does so,
// when it turns off by itself (a timer, a battery floor), what it is doing now,
// any problem, opening at login, updates and Quit. Every
// value comes from the presenter, the login item and the updater, and every
// text that names the machine from the presenter; a control
// the user changes asks for the change and then shows its source again, so it
// shows the new value once the worker says so. Below the description, a line
// for each hold.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zuvo.app

Pane {
    id: panel

    required property PanelPresenter presenter
    required property LoginItem loginItem
    required property PanelUpdates updates
    required property PanelApp app

    readonly property color secondaryColor: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                    palette.windowText.b, 0.62)
    readonly property color problemColor: "#c5221f"

    width: 340
    padding: 16

    function showModes() {
        openMode.checked = Qt.binding(() => panel.presenter.mode === Status.Mode.Open)
        closedMode.checked = Qt.binding(() => panel.presenter.mode === Status.Mode.Closed)
    }

    ColumnLayout {
        width: parent.width
        spacing: 10

        Switch {
            id: awake
            objectName: "awakeSwitch"
            leftPadding: 0
            text: panel.presenter.switchLabel
            font.bold: true
            font.pointSize: panel.font.pointSize * 1.15
            checked: panel.presenter.on
            enabled: panel.presenter.switchEnabled
            onToggled: {
                panel.presenter.setSwitch(checked)
                checked = Qt.binding(() => panel.presenter.on)
            }
        }

        ColumnLayout {
            spacing: 0
            Accessible.name: qsTr("When")
            ButtonGroup { id: modes }
            RadioButton {
                id: openMode
                objectName: "openMode"
                leftPadding: 0
                text: qsTr("While the lid is open")
                ButtonGroup.group: modes
                checked: panel.presenter.mode === Status.Mode.Open
                enabled: panel.presenter.modeEnabled
                onToggled: {
                    panel.presenter.chooseMode(Status.Mode.Open)
                    panel.showModes()
                }
            }
            RadioButton {
                id: closedMode
                objectName: "closedMode"
                leftPadding: 0
                text: qsTr("Even when the lid is closed")
                ButtonGroup.group: modes
                checked: panel.presenter.mode === Status.Mode.Closed
                enabled: panel.presenter.modeEnabled
                onToggled: {
                    panel.presenter.chooseMode(Status.Mode.Closed)
                    panel.showModes()
                }
            }
        }

        PasswordExplanation {
            objectName: "passwordExplanation"
            Layout.fillWidth: true
            visible: panel.presenter.showsPasswordExplanation
            title: panel.presenter.explanationTitle
            text: panel.presenter.explanationText
            note: panel.presenter.explanationNote
            onProceed: panel.presenter.continuePending()
            onCancel: panel.presenter.cancelPending()
        }

        CheckBox {
            objectName: "displayCheckBox"
            leftPadding: 0
            text: qsTr("Keep display on while zuvo is on")
            checked: panel.presenter.display
            enabled: panel.presenter.displayEnabled
            onToggled: {
                panel.presenter.setDisplay(checked)
                checked = Qt.binding(() => panel.presenter.display)
            }
        }

        // The two ways zuvo turns off by itself, their menus one above the other.
        GridLayout {
            columns: 2
            columnSpacing: 8
            rowSpacing: 10
            Label {
                text: qsTr("Turn zuvo off")
                enabled: panel.presenter.timerEnabled
            }
            ComboBox {
                objectName: "timerMenu"
                implicitContentWidthPolicy: ComboBox.WidestText
                model: panel.presenter.durations
                currentIndex: panel.presenter.selectedDuration
                enabled: panel.presenter.timerEnabled
                onActivated: index => {
                    panel.presenter.chooseDuration(index)
                    currentIndex = Qt.binding(() => panel.presenter.selectedDuration)
                }
            }
            Label {
                text: qsTr("Turn off on battery below")
                visible: panel.presenter.batteryFloorShown
            }
            ComboBox {
                objectName: "batteryFloorMenu"
                implicitContentWidthPolicy: ComboBox.WidestText
                visible: panel.presenter.batteryFloorShown
                model: panel.presenter.batteryFloors
                currentIndex: panel.presenter.selectedBatteryFloor
                onActivated: index => {
                    panel.presenter.chooseBatteryFloor(index)
                    currentIndex = Qt.binding(() => panel.presenter.selectedBatteryFloor)
                }
            }
        }

        Label {
            objectName: "description"
            Layout.fillWidth: true
            text: panel.presenter.description
            color: panel.secondaryColor
            wrapMode: Text.WordWrap
        }

        Repeater {
            model: panel.presenter.holds
            delegate: Label {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                color: panel.secondaryColor
                wrapMode: Text.WordWrap
            }
        }

        Label {
            objectName: "problem"
            Layout.fillWidth: true
            visible: panel.presenter.hasProblem
            text: panel.presenter.problem
            color: panel.problemColor
            wrapMode: Text.WordWrap
        }

        MenuSeparator { Layout.fillWidth: true; padding: 0 }

        CheckBox {
            id: openAtLogin
            objectName: "openAtLogin"
            leftPadding: 0
            text: qsTr("Open at login")
            checked: panel.loginItem.enabled
            onToggled: {
                panel.loginItem.set(checked)
                checked = Qt.binding(() => panel.loginItem.enabled)
            }
            // What the system's settings say now, each time the panel is shown.
            Component.onCompleted: panel.loginItem.refresh()
            Connections {
                target: openAtLogin.Window.window
                function onVisibleChanged() {
                    if (openAtLogin.Window.window.visible) panel.loginItem.refresh()
                }
            }
        }

        Label {
            objectName: "loginProblem"
            Layout.fillWidth: true
            visible: panel.loginItem.hasProblem
            text: panel.loginItem.problem
            color: panel.problemColor
            wrapMode: Text.WordWrap
        }

        CheckBox {
            objectName: "rememberCheckBox"
            leftPadding: 0
            text: qsTr("Remember across logins")
            checked: panel.presenter.remember
            enabled: panel.presenter.rememberEnabled
            onToggled: {
                panel.presenter.setRemember(checked)
                checked = Qt.binding(() => panel.presenter.remember)
            }
        }

        Label {
            objectName: "rememberNote"
            Layout.fillWidth: true
            text: panel.presenter.rememberNote
            font.pointSize: panel.font.pointSize * 0.85
            color: panel.secondaryColor
            wrapMode: Text.WordWrap
        }

        MenuSeparator { Layout.fillWidth: true; padding: 0 }

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "checkForUpdates"
                text: qsTr("Check for Updates…")
                enabled: panel.updates.canCheckForUpdates
                onClicked: panel.updates.checkForUpdates()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "quitButton"
                text: qsTr("Quit")
                onClicked: panel.app.quit()
            }
        }
    }

    // Where the system's Quit keys are Ctrl+Q too, the two sequences are the
    // same keys and come in as ambiguous; both mean Quit.
    Shortcut {
        sequences: [StandardKey.Quit, "Ctrl+Q"] // qmllint disable unqualified
        onActivated: panel.app.quit()
        onActivatedAmbiguously: panel.app.quit()
    }
}
