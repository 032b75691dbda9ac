// Shown in the panel before a closed-lid use that the system asks a password
// for: why it is about to be asked for, and what follows. Its words are the
// machine's, given by the panel. It sends nothing itself; the panel acts on
// proceed and cancel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Control {
    id: explanation

    required property string title
    required property string text
    required property string note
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
            text: explanation.title
            font.weight: Font.DemiBold
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "explanationText"
            Layout.fillWidth: true
            text: explanation.text
            font.pointSize: explanation.font.pointSize * 0.95
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "explanationNote"
            Layout.fillWidth: true
            text: explanation.note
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
