import QtQuick

// The application is its one window; the program hands it the view model and the screen state
// when it loads this.
MainWindow {}
