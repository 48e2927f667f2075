// The interface's entry: error reporting and the gate every press goes through first, then the
// root component.
import { createApp } from 'vue'
import App from './App.vue'
import { installErrorReporting } from './api.js'
import { installOnePress } from './components/onePress.js'
import './style.css'

installErrorReporting()
installOnePress()
createApp(App).mount('#app')
