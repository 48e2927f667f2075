// The interface's entry: error reporting first, then the root component.
import { createApp } from 'vue'
import App from './App.vue'
import { installErrorReporting } from './api.js'
import './style.css'

installErrorReporting()
createApp(App).mount('#app')
