// The interface's entry: error reporting first, then the root component.
import { createApp } from 'vue'
import App from './App.vue'
import { installErrorReporting } from './api.js'
import { answerWindowClose } from './shell/closing.js'
import './style.css'

installErrorReporting()
answerWindowClose()
createApp(App).mount('#app')
