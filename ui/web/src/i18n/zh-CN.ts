// The Chinese table: group keys (addressed by their dotted path) and flat keys (whole dotted texts,
// partly the very message keys the native side sends in its failure texts).

const groups = {
  appTitle: '欧维盘',
  commonButton: {
    submit: '提交',
    cancel: '取消',
  },
  commonError: {
    empty: '不能为空',
  },
};

const settings = {
  'settings.error.password.length.exceed': '密码不能为空或长度不能超过32个字符',
  'settings.error.password.invalid': '密码非法',
  'settings.error.password.not.match': '两次输入的密码不一致',
  'settings.error.password.incorrect': '密码不正确',
  'settings.error.name.invalid': '名称不能为空或长度不能超过32个字符',
  'settings.error.agreement.true': '请同意服务条款',
  'settings.error.lost.data.danger.true': '请了解忘记密码会导致数据丢失的风险',
  'settings.store.info.secret_key.invalid': 'Secret Key错误：应该为数字和字母',
  'settings.store.base.setting.please.enter.password': '请输入密码',
  'settings.message.setup.success': '设置成功',
  'settings.base.setting.hint.name': '请起一个好听的名称',
  'settings.base.setting.hint.password':
    '请设置您的密码以保护您的数据，一旦设置不能恢复和更改，请妥善保存密码信息',
  'settings.base.setting.label.cache': '缓存大小（G）',
  'settings.base.setting.hint.cache': '缓存大小（G）',
  'settings.base.setting.label.service.term.prefix': '我同意欧维空间的',
  'settings.base.setting.label.service.term': '服务条款',
  'settings.base.setting.label.forget.password.warning.1': '我了解',
  'settings.base.setting.label.forget.password.warning.2': '如果我忘记加密数据的密码，则可能失去所有数据',
  'settings.trash.days.remain.to.delete': '天后清除',
  'settings.trash.confirm.cleanup.all': '确认清除回收站所有文件吗？',
  'settings.trash.confirm.cleanup.selected': '确认清除所选择文件吗？',
  'settings.trash.restore.success': '还原成功',
};

const allFiles = {
  'all.files.error.name.length': '长度超过255字符',
  'all.files.error.pid.length': '长度超过64字符',
  'all.files.error.pid.invalid': '不存在',
  'all.files.error.order.type.invalid': '排序类型不合法',
  'all.files.message.create.folder.ok': '创建文件夹成功',
  'all.files.message.star.files.ok': '收藏文件成功',
  'all.files.message.rename.ok': '重命名成功',
  'all.files.message.move.ok': '移动文件成功',
  'all.files.message.copy.ok': '复制文件成功',
  'all.files.message.delete.ok': '删除文件成功',
  'all.files.delete.confirm': '删除文件吗?',
  'all.files.delete.tips': '15天内可在回收站中找回文件',
  'error.gfile.dest.file.invalid': '不能复制或移动到当前目录或当前之目录下',
  'all.files.music.play.ordinal': '顺序播放',
  'all.files.music.play.shuffle': '随机播放',
  'all.files.music.play.loop.list': '列表循环',
  'all.files.music.clean.playlist.confirm': '确定清空播放列表？',
  'all.files.music.clean.playlist.ok': '清空播放列表成功',
  // "|" separates plural forms in the message syntax, so the bar is written as its character reference.
  'error.gfile.name.invalid': '名称不能包含字符 \\/*?:<>&#124;"',
};

const transferMission = {
  'transfer.mission.subheader.uploading': '正在上传',
  'transfer.mission.subheader.uploaded': '上传完成',
  'transfer.mission.subheader.downloading': '正在下载',
  'transfer.mission.subheader.downloaded': '下载完成',
  'error.object.storage.put.object.forbidden': '上传失败：无权限',
  'error.object.storage.put.object.unknown': '上传失败',
  'error.download.get.object.failed': '下载失败：对象存储获取异常，请检查存储设置',
  'error.io.error': '下载失败：网络异常',
};

export default { ...groups, ...settings, ...allFiles, ...transferMission };
