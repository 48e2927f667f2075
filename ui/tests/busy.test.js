// @vitest-environment jsdom
// A busy button keeps its place in the focus order, says it is busy, and its clicks do nothing.
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, ref } from 'vue'
import { vBusy } from '../src/components/busy.js'

function busyButton() {
  const working = ref(false)
  let clicks = 0
  const wrapper = mount(
    {
      setup: () => ({ working, press: () => (clicks += 1) }),
      template: '<button v-busy="working" @click="press"><span>Go</span></button>',
      directives: { busy: vBusy },
    },
    { attachTo: document.body },
  )
  return { wrapper, working, clicks: () => clicks }
}

describe('v-busy', () => {
  it('marks the button and drops its clicks while busy, also on its content', async () => {
    const { wrapper, working, clicks } = busyButton()
    const button = wrapper.get('button')
    await button.trigger('click')
    expect(clicks()).toBe(1)
    working.value = true
    await nextTick()
    expect([button.attributes('aria-busy'), button.attributes('aria-disabled'), button.element.disabled]).toEqual(['true', 'true', false])
    button.element.focus()
    await button.trigger('click')
    await wrapper.get('span').trigger('click')
    expect(clicks()).toBe(1)
    expect(document.activeElement).toBe(button.element)
    working.value = false
    await nextTick()
    expect(button.attributes('aria-busy')).toBeUndefined()
    await button.trigger('click')
    expect(clicks()).toBe(2)
    wrapper.unmount()
  })
})
