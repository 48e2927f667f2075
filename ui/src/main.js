// The interface's entry: error reporting, the gate every press goes through and the answer to
// the window's close first, then the root component.
import { createApp } from 'vue'
import App from './App.vue'
import { installErrorReporting } from './api.js'
import { installOnePress } from './components/onePress.js'
import { answerWindowClose } from './shell/closing.js'
import './style.css'

installErrorReporting()
installOnePress()
answerWindowClose()
createApp(App).mount('#app')
