// The component behind each page of the frame. A page that is not built yet shows its title on
// an empty page. Every page gets `title`; the emulator page also gets `system`, the id of its
// system (the frame's page id is "system:<id>").
import EmptyPage from './EmptyPage.vue'
import Library from './Library.vue'
import SystemsHub from './SystemsHub.vue'
import EnginePage from './EnginePage.vue'
import Android from './Android.vue'
import Controllers from './Controllers.vue'
import DisplaySettings from './DisplaySettings.vue'
import SettingsScreen from './SettingsScreen.vue'

const PAGES = {
  library: Library,

  systems: SystemsHub,

  system: EnginePage,

  android: Android,

  controllers: Controllers,

  display: DisplaySettings,

  settings: SettingsScreen,
}

// The component and the properties for a page id such as "library" or "system:gba".
export function pageView(page, title) {
  if (page.startsWith('system:'))
    return { component: PAGES.system, props: { title, system: page.slice('system:'.length) } }
  return { component: PAGES[page] ?? EmptyPage, props: { title } }
}
