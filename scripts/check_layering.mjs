#!/usr/bin/env node
// Fails when a source includes a folder its library may not depend on, or when a Qt Widgets
// header is included outside app/. Usage: check_layering.mjs <source root>
//
// Each library may include the folders of its row (and itself). Its tests/ may also include
// testing/ and any library below app; app's tests may include everything.
import { readFileSync } from 'node:fs';
import { relative, sep } from 'node:path';

import { sourceFiles } from './source_files.mjs';

const below = {
  core: [],
  db: ['core'],
  net: ['core'],
  ftn: ['core', 'net'],
  imap: ['core', 'net'],
  nntp: ['core', 'net'],
  nodelist: ['core', 'net', 'ftn'],
  sync: ['core', 'db', 'net', 'ftn'],
  backend: ['core', 'db', 'net', 'ftn', 'imap', 'nntp', 'nodelist', 'sync'],
  app: ['core', 'db', 'net', 'ftn', 'imap', 'nntp', 'nodelist', 'sync', 'backend'],
  testing: ['core', 'db', 'net', 'ftn', 'sync'],
};
const libraries = Object.keys(below).filter((f) => f !== 'testing');
const everythingButApp = libraries.filter((f) => f !== 'app');

// Qt Widgets classes that a widget-free folder must not reach (QAction and QShortcut live in
// QtGui since Qt 6).
const widgetHeader = new RegExp(
  '^(QtWidgets(/.*)?|Q(Widget|MainWindow|Dialog|DialogButtonBox|Application|Label|PushButton|' +
  'AbstractButton|LineEdit|TextEdit|PlainTextEdit|TextBrowser|AbstractItemView|ListView|TreeView|' +
  'TableView|HeaderView|ListWidget|TreeWidget|TableWidget|StyledItemDelegate|ItemDelegate|Style|' +
  'StyleFactory|StyleOption|CommonStyle|ProxyStyle|MessageBox|FileDialog|InputDialog|ColorDialog|' +
  'FontDialog|ProgressDialog|Menu|MenuBar|ToolBar|StatusBar|Layout|BoxLayout|VBoxLayout|HBoxLayout|' +
  'GridLayout|FormLayout|StackedLayout|StackedWidget|ScrollArea|AbstractScrollArea|Splitter|ComboBox|' +
  'CheckBox|RadioButton|SpinBox|DoubleSpinBox|AbstractSpinBox|Slider|AbstractSlider|ProgressBar|' +
  'TabWidget|TabBar|GroupBox|Frame|ToolButton|SystemTrayIcon|Completer|SizePolicy|Graphics\\w*|' +
  'WidgetAction|Wizard|WizardPage|Dockwidget|DockWidget|MdiArea|Scroller|ToolTip|WhatsThis|' +
  'KeySequenceEdit|DateTimeEdit|DateEdit|TimeEdit|CalendarWidget|ButtonGroup|Rubberband|RubberBand|' +
  'SplashScreen|Sizegrip|SizeGrip|FocusFrame|ToolBox|LCDNumber|Dial|ScrollBar|DataWidgetMapper|' +
  'UndoView|ColumnView|ListWidgetItem|TreeWidgetItem|TableWidgetItem|FileSystemModel|Gesture)' +
  ')$');
// Files outside app/ that may include widget headers, with the reason.
const widgetExceptions = new Set([
  'testing/test_main_gui.cpp', // the GUI test main that only app's tests link
  'bench/spool_list_bench.cpp', // measures the spool screens themselves, so it links app
  'bench/subscriptions_bench.cpp', // measures the subscriptions picker itself, so it links app
  'bench/message_list_view_bench.cpp', // measures the message list widget itself, so it links app
  'bench/compose_keystroke_bench.cpp', // measures the compose screen itself, so it links app
  'bench/reader_pane_bench.cpp', // drives the reader pane's rules and the message list widget, so it links app
  'bench/reader_pane_store_bench.cpp', // drives the reader pane itself over the store, so it links app
  'bench/group_list_bench.cpp', // measures the group list's model itself, so it links app
  'bench/message_view_bench.cpp', // measures the message view itself, so it links app
  'bench/message_step_bench.cpp', // steps the message view itself from message to message, so it links app
  'bench/search_screen_bench.cpp', // measures the search screen itself, so it links app
]);

const root = process.argv[2] ?? process.cwd();
const problems = [];
for (const file of sourceFiles(root)) {
  const rel = relative(root, file).split(sep).join('/');
  const parts = rel.split('/');
  const top = parts[0];
  const isTest = parts[1] === 'tests';
  let allowed;
  if (top in below) {
    allowed = new Set([top, ...below[top]]);
    if (isTest) {
      for (const f of top === 'app' ? libraries : everythingButApp) allowed.add(f);
      allowed.add('testing');
    }
  } else {
    allowed = null; // bench, fuzz, tools: programs on top of everything
  }
  const lines = readFileSync(file, 'utf8').split('\n');
  lines.forEach((line, i) => {
    const quoted = /^\s*#\s*include\s+"([^/"]+)\//.exec(line);
    if (quoted && allowed && (quoted[1] in below || quoted[1] === 'testing') && !allowed.has(quoted[1]))
      problems.push(`${rel}:${i + 1}: ${top}${isTest ? ' tests' : ''} may not include ${quoted[1]}/`);
    const angled = /^\s*#\s*include\s+<([^>]+)>/.exec(line);
    if (angled && widgetHeader.test(angled[1]) && top !== 'app' && !widgetExceptions.has(rel))
      problems.push(`${rel}:${i + 1}: Qt Widgets header <${angled[1]}> outside app/`);
  });
}
if (problems.length) {
  console.error(problems.join('\n'));
  console.error(`layering: ${problems.length} include(s) against the library layout`);
  process.exit(1);
}
console.log('layering: every include follows the library layout');
