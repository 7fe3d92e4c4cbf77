pragma Singleton
import QtQuick
import QtQuick.Templates as T

// The theme of the launcher: the orange-on-dark brushes with their grey scale, and the fonts.
// Control looks live in GameThemeStyles.
QtObject {
    id: theme

    readonly property GameThemeBrushesDarkOrange brushes: GameThemeBrushesDarkOrange {}
    readonly property GameThemeColorsDark colors: brushes.colors

    readonly property QtObject fonts: QtObject {
        // Liberation Sans stands in for Arial where Arial is not installed; glyphs that it lacks
        // (Chinese) come from the system's fallback fonts.
        readonly property string family: "Arial"
        readonly property int windowSize: 36
        readonly property int controlSize: 14
    }

    // One entry of a themed drop-down list. Its list view names the combo box it serves.
    readonly property Component comboBoxItem: Component {
        T.ItemDelegate {
            id: option

            required property int index
            readonly property T.ComboBox comboBox: ListView.view ? ListView.view.comboBox : null

            width: ListView.view ? ListView.view.width : implicitWidth
            implicitWidth: comboBox ? comboBox.width : 200
            implicitHeight: comboBox ? comboBox.rowHeight : 26
            leftPadding: 8
            rightPadding: 8
            hoverEnabled: true
            highlighted: comboBox !== null && comboBox.highlightedIndex === index
            font: comboBox ? comboBox.font : Qt.font({ family: theme.fonts.family, pixelSize: theme.fonts.controlSize })

            contentItem: Text {
                textFormat: Text.PlainText
                text: option.comboBox ? option.comboBox.textAt(option.index) : ""
                font: option.font
                color: option.comboBox && option.comboBox.currentIndex === option.index
                       ? theme.brushes.itemSelectedText : theme.brushes.inputText
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }

            background: Rectangle {
                color: option.highlighted ? theme.brushes.itemHighlight
                     : option.hovered ? theme.brushes.itemHover
                     : "transparent"
            }
        }
    }
}
