// A page's own copy of the settings, and how it is saved. The page edits the copy; a save sends
// only the fields that differ from what the page knows to be stored, and the backend lays them
// onto the record stored at that moment, so a change made elsewhere meanwhile (a folder dropped
// on the window or added from a terminal) is kept. Each newer stored record the page hears of
// comes into the copy, except in the fields the user changed and has not saved yet.
import { ref } from 'vue'
import * as api from '../api.js'
import { tracked } from '../shell/ipc.js'

const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)))

// Settings values compared by content, the keys of a map in any order.
export function sameValue(a, b) {
  if (a === b) return true
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false
  if (Array.isArray(a) !== Array.isArray(b)) return false
  const keys = Object.keys(a)
  if (keys.length !== Object.keys(b).length) return false
  return keys.every((key) => Object.hasOwn(b, key) && sameValue(a[key], b[key]))
}

// The fields of `record` that differ from `stored`.
export function changedFields(record, stored) {
  return Object.keys(record ?? {}).filter((key) => !sameValue(record[key], stored?.[key]))
}

export function settingsCopy() {
  const form = ref(null)
  let known = {} // each field as the page last knew it stored
  const saving = new Map() // field → saves of it still under way
  let lastSave = Promise.resolve() // settled once the copy's latest save has

  // Takes a record read from the backend into the copy.
  function follow(stored) {
    if (!stored) return
    if (form.value === null) {
      form.value = copy(stored)
      known = copy(stored)
      return
    }
    for (const [key, value] of Object.entries(stored)) {
      // A save of this field is under way: a record read before it landed is older than the copy.
      if (saving.has(key)) continue
      if (sameValue(form.value[key], known[key])) form.value[key] = copy(value)
      known[key] = copy(value)
    }
  }

  // Sends the changed fields, but those in `held` (values the page itself refuses, which stay
  // shown with the reason). Resolves with the fields sent; with none, nothing is sent. A save the
  // backend refuses puts its fields back as they are stored, so that the page never shows a
  // change that is not stored, and rejects with the backend's error.
  // One save runs at a time: a save works out its fields once the one before it has landed or
  // been refused, so that what it would put back on a refusal is what is stored.
  function save(held = []) {
    const run = tracked(lastSave.then(() => saveNow(held)))
    lastSave = run.catch(() => {})
    return run
  }

  async function saveNow(held) {
    if (!form.value) return []
    const fields = changedFields(form.value, known).filter((key) => !held.includes(key))
    if (fields.length === 0) return fields
    const record = Object.fromEntries(fields.map((key) => [key, copy(form.value[key])]))
    const before = Object.fromEntries(fields.map((key) => [key, known[key]]))
    for (const key of fields) {
      known[key] = copy(record[key])
      saving.set(key, (saving.get(key) ?? 0) + 1)
    }
    try {
      await api.saveSettings(record, fields)
    } catch (error) {
      for (const key of fields) {
        if (sameValue(form.value[key], record[key])) form.value[key] = copy(before[key])
        known[key] = before[key]
      }
      throw error
    } finally {
      for (const key of fields) {
        const left = saving.get(key) - 1
        if (left > 0) saving.set(key, left)
        else saving.delete(key)
      }
    }
    return fields
  }

  return { form, follow, save }
}
