// The component behind each page of the frame. A page that is not built yet shows its title on
// an empty page. Every page gets `title`; the emulator page also gets `system`, the id of its
// system (the frame's page id is "system:<id>").
import EmptyPage from './EmptyPage.vue'
import SettingsScreen from './SettingsScreen.vue'

const PAGES = {
  library: EmptyPage,

  systems: EmptyPage,

  system: EmptyPage,

  android: EmptyPage,

  controllers: EmptyPage,

  display: EmptyPage,

  settings: SettingsScreen,
}

// The component and the properties for a page id such as "library" or "system:gba".
export function pageView(page, title) {
  if (page.startsWith('system:')) return { component: PAGES.system, props: { title, system: page.slice('system:'.length) } }
  return { component: PAGES[page] ?? EmptyPage, props: { title } }
}
