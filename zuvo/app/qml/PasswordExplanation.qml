// Shown in the panel before the first closed-lid use: why an administrator's
// password is about to be asked for, what it changes and how to undo it.
// It sends nothing itself; the panel acts on proceed and cancel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Control {
    id: explanation

    // The system that asks for the password.
    property string platformName: "macOS"
    readonly property color secondaryColor: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                    palette.windowText.b, 0.62)

    signal proceed()
    signal cancel()

    padding: 10
    background: Rectangle {
        radius: 8
        color: Qt.rgba(explanation.secondaryColor.r, explanation.secondaryColor.g,
                       explanation.secondaryColor.b, 0.12)
    }

    contentItem: ColumnLayout {
        spacing: 8

        Label {
            objectName: "explanationTitle"
            Layout.fillWidth: true
            text: qsTr("An administrator's password is needed once")
            font.weight: Font.DemiBold
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "explanationText"
            Layout.fillWidth: true
            text: qsTr("A Mac goes to sleep when its lid closes, and only an administrator may change that. When you continue, %1 asks for an administrator's password. zuvo then adds a rule that lets this account turn that one setting on and off, and put the Mac to sleep, without the password. It allows nothing else, and the password is not asked for again.").arg(explanation.platformName)
            font.pointSize: explanation.font.pointSize * 0.95
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "explanationNote"
            Layout.fillWidth: true
            text: qsTr("The rule is in /private/etc/sudoers.d, and removing its file undoes it.")
            font.pointSize: explanation.font.pointSize * 0.85
            color: explanation.secondaryColor
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                onClicked: explanation.cancel()
            }
            Button {
                objectName: "continueButton"
                text: qsTr("Continue")
                highlighted: true
                onClicked: explanation.proceed()
            }
        }
    }

    // Continue is the default button.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: explanation.visible
        onActivated: explanation.proceed()
    }
}
